#pragma once

#include <QJsonObject>
#include <QString>

namespace tesmo {

// One message record as the service sent it. The members the program reads
// are parsed once; the original object is kept whole, so members this
// version does not know travel on unchanged.
class Message
{
public:
    Message() = default;
    explicit Message(QJsonObject record);

    const QJsonObject &json() const { return m_json; }

    // Absent, null and non-text members read as empty; hasX() tells them apart.
    const QString &id() const { return m_id; }
    bool hasId() const { return m_hasId; }
    const QString &title() const { return m_title; }
    bool hasTitle() const { return m_hasTitle; }
    const QString &body() const { return m_body; }
    const QString &sourceName() const { return m_sourceName; }
    bool hasSourceName() const { return m_hasSourceName; }
    const QString &level() const { return m_level; }
    const QString &createdAt() const { return m_createdAt; }
    // Unread while `read_at` is absent or null; any other value means read.
    bool isUnread() const { return m_unread; }

    // Marks the record read at `readAt` (kept in `read_at`).
    void setReadAt(const QString &readAt);

private:
    QJsonObject m_json;
    QString m_id;
    QString m_title;
    QString m_body;
    QString m_sourceName;
    QString m_level;
    QString m_createdAt;
    bool m_hasId = false;
    bool m_hasTitle = false;
    bool m_hasSourceName = false;
    bool m_unread = true;
};

// The signed-in user's record (the answer of `me`).
class User
{
public:
    User() = default;
    explicit User(QJsonObject record);

    const QJsonObject &json() const { return m_json; }
    const QString &account() const { return m_account; }
    const QString &displayName() const { return m_displayName; }
    const QString &email() const { return m_email; }

private:
    QJsonObject m_json;
    QString m_account;
    QString m_displayName;
    QString m_email;
};

// What one request of the message list asks for.
struct MessageQuery
{
    int page = 1;
    QString level = {};  // "" for every level
    QString query = {};  // matched against title and body
    QString source = {}; // matched against the sender's name
    bool unreadOnly = false;
};

} // namespace tesmo
