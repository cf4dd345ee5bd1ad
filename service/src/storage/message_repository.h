#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tesmo::service {

class Database;

struct Message
{
    qint64 userId = 0;
    QString id;
    QString title;
    QString body;
    QString level;
    QString sourceName;
    QDateTime createdAt;
    std::optional<QDateTime> readAt;

    QJsonObject toJson() const;
};

struct MessageFilter
{
    bool unreadOnly = false;
    QString query;  // matchKey()
    QString source; // matchKey()
    QString level;
};

struct MessageCounts
{
    int total = 0;
    int allTotal = 0;
    int unreadTotal = 0;
};

// Each user's inbox, newest first.
class MessageRepository
{
public:
    explicit MessageRepository(Database &database) : m_database(database) {}

    Message insert(qint64 userId, const QString &title, const QString &body, const QString &level,
                   const QString &sourceName, const QDateTime &now);
    QList<Message> list(qint64 userId, const MessageFilter &filter, int page, int pageSize,
                        MessageCounts *counts);
    std::optional<Message> find(qint64 userId, const QString &id);
    bool markRead(qint64 userId, const QString &id, const QDateTime &now);
    bool remove(qint64 userId, const QString &id);

private:
    Database &m_database;
};

} // namespace tesmo::service
