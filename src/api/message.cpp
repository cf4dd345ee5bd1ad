/*
 * Fills Message and User from a JSON object, once at construction, through one helper that reads
 * members as text.
 */
#include "api/message.h"

#include <QJsonValue>

namespace tesmo {

namespace {

// A text member; absent, null and other types read as empty.
QString text(const QJsonObject &record, QLatin1String key, bool *present = nullptr)
{
    const QJsonValue value = record.value(key);
    if (present)
        *present = value.isString();
    // toString() is empty for anything but a string, so the number 42 reads as "" with *present
    // false.
    return value.toString();
}

} // namespace

Message::Message(QJsonObject record) : m_json(std::move(record))
{
    // record has been moved from, so the members are read out of m_json.
    m_id = text(m_json, QLatin1String("id"), &m_hasId);
    m_title = text(m_json, QLatin1String("title"), &m_hasTitle);
    m_body = text(m_json, QLatin1String("body"));
    m_sourceName = text(m_json, QLatin1String("source_name"), &m_hasSourceName);
    m_level = text(m_json, QLatin1String("level"));
    m_createdAt = text(m_json, QLatin1String("created_at"));
    const QJsonValue readAt = m_json.value(QLatin1String("read_at"));
    m_unread = readAt.isUndefined() || readAt.isNull();
}

void Message::setReadAt(const QString &readAt)
{
    // The object and the flag change together, so json() and isUnread() agree.
    m_json.insert(QLatin1String("read_at"), readAt);
    m_unread = false;
}

User::User(QJsonObject record) : m_json(std::move(record))
{
    m_account = text(m_json, QLatin1String("account"));
    m_displayName = text(m_json, QLatin1String("display_name"));
    m_email = text(m_json, QLatin1String("email"));
}

} // namespace tesmo
