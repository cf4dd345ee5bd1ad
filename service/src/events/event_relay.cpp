/*
 * Passes events and sign-in closings to the hub, by way of PostgreSQL notifications when the
 * database is shared. publish() and closeFamily() turn their arguments into a JSON payload for
 * notify(); the listening connection set up by subscribe() receives it and deliver() hands it to
 * the hub. A payload has one of three shapes: user, type and data; user, type and message id; or
 * close with a sign-in.
 */
#include "events/event_relay.h"

#include "base/service_log.h"
#include "common/json_text.h"
#include "events/event_hub.h"
#include "storage/database.h"
#include "storage/message_repository.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

namespace {

// NOTIFY carries at most 8000 bytes; a larger event names its message instead.
constexpr qsizetype maxInlineEvent = 7000;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

EventRelay::EventRelay(Database &database, MessageRepository &messages, EventHub &hub,
                       QObject *parent)
    : QObject(parent), m_database(database), m_messages(messages), m_hub(hub)
{}

bool EventRelay::start()
{
    // Events sent while the link was down never came: streams start afresh.
    connect(&m_database, &Database::listenerResumed, &m_hub, &EventHub::closeAll);
    // Without a shared database there is nothing to listen to, and that counts as success.
    return !m_database.isShared() ||
           m_database.listen([this](QSqlDatabase &connection) { return subscribe(connection); });
}

QString EventRelay::channel() const
{
    // Schema "dev" gives tesmo_events_dev and no schema gives tesmo_events, so instances on
    // different schemas do not hear each other.
    const QString schema = m_database.schema();
    return QStringLiteral("tesmo_events") + (schema.isEmpty() ? QString() : u'_' + schema);
}

void EventRelay::publish(qint64 userId, const QByteArray &type, const QJsonObject &data)
{
    if (!m_database.isShared()) {
        m_hub.publish(userId, type, data);
        return;
    }
    QJsonObject event{{QStringLiteral("user"), userId},
                      {QStringLiteral("type"), QString::fromLatin1(type)},
                      {QStringLiteral("data"), data}};
    QByteArray payload = compact(event);
    // The limit applies to the whole envelope in UTF-8 bytes: data of 6990 bytes already exceeds
    // it once user and type are added.
    if (payload.size() > maxInlineEvent) {
        event.remove(QStringLiteral("data"));
        // Only the id travels; deliver() reads the message by it.
        event.insert(QStringLiteral("message"), data.value(QStringLiteral("id")));
        payload = compact(event);
    }
    // Publishes here only when sending failed. After a success the notification comes back to this
    // instance too, and its streams would get the event twice.
    if (!notify(payload))
        m_hub.publish(userId, type, data);
}

void EventRelay::closeFamily(const QString &family)
{
    if (!m_database.isShared() || !notify(compact({{QStringLiteral("close"), family}})))
        m_hub.closeFamily(family);
}

bool EventRelay::notify(const QByteArray &payload)
{
    if (!m_database.isAvailable())
        return false;
    // The function form takes bound values, which a plain NOTIFY statement does not.
    QSqlQuery q = m_database.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    q.addBindValue(channel());
    q.addBindValue(QString::fromUtf8(payload));
    return m_database.execute(q);
}

bool EventRelay::subscribe(QSqlDatabase &connection)
{
    QSqlDriver *driver = connection.driver();
    // Asked for on each call, as a reopened connection has lost its subscriptions. A refusal
    // returns before m_subscribed is set, so a later call can still connect the handler.
    if (!driver->subscribeToNotification(channel()))
        return false;
    // The driver outlives a close and open: connect to it once.
    if (!m_subscribed) {
        // A second handler on the same driver would deliver each event twice.
        m_subscribed = true;
        connect(
            driver, &QSqlDriver::notification, this,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (name == channel())
                    deliver(payload.toString().toUtf8());
            });
    }
    return true;
}

void EventRelay::deliver(const QByteArray &payload)
{
    const QJsonObject event = readJson(payload).object();
    if (event.contains(QStringLiteral("close"))) {
        m_hub.closeFamily(event.value(QStringLiteral("close")).toString());
        return;
    }
    const qint64 userId = event.value(QStringLiteral("user")).toInteger();
    const QByteArray type = event.value(QStringLiteral("type")).toString().toLatin1();
    // A missing user reads as 0 and a missing type as empty, so an incomplete payload ends here.
    if (userId == 0 || !type.startsWith("message."))
        return;
    if (event.contains(QStringLiteral("data"))) {
        m_hub.publish(userId, type, event.value(QStringLiteral("data")).toObject());
        return;
    }
    // Too large to travel: read it here. Gone already means nothing to say.
    try {
        // Read at delivery, so the streams get the message as it is now, not as it was when the
        // event was sent.
        if (const auto message =
                m_messages.find(userId, event.value(QStringLiteral("message")).toString()))
            m_hub.publish(userId, type, message->toJson());
    } catch (const StoreUnavailable &) {
        // Out of any request: nobody to answer 503, and the loop must go on.
        // The user's clients reload once their streams end, and miss nothing.
        qCWarning(serviceLog, "an event of user %lld could not be read: their streams end", userId);
        m_hub.closeUser(userId);
    }
}

} // namespace tesmo::service
