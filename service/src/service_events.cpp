// Events: to this instance's streams, and through a shared database to
// those of every other instance.
#include "common/json_text.h"
#include "service_call.h"
#include "service_log.h"
#include "store_error.h"

#include <QJsonDocument>

namespace tesmo::service {

using namespace calls;

namespace {
// NOTIFY carries at most 8000 bytes; a larger event names its message instead.
constexpr qsizetype maxInlineEvent = 7000;
} // namespace

ServiceServer::Reply ServiceServer::stream(Call &call)
{
    const AccessGrant grant = authenticate(call);
    m_events.open(grant.userId, grant.family, call.connection);
    call.deferred = true;
    return {};
}

void ServiceServer::publish(qint64 userId, const QByteArray &type, const QJsonObject &data)
{
    if (!m_store.database().isShared()) {
        m_events.publish(userId, type, data);
        return;
    }
    QJsonObject event{{QStringLiteral("user"), userId},
                      {QStringLiteral("type"), QString::fromLatin1(type)},
                      {QStringLiteral("data"), data}};
    QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    if (payload.size() > maxInlineEvent) {
        event.remove(QStringLiteral("data"));
        event.insert(QStringLiteral("message"), data.value(QStringLiteral("id")));
        payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    }
    // Every instance, this one included, delivers what the database relays.
    if (!m_store.notify(payload))
        m_events.publish(userId, type, data);
}

void ServiceServer::closeFamily(const QString &family)
{
    if (!m_store.database().isShared() ||
        !m_store.notify(QJsonDocument(QJsonObject{{QStringLiteral("close"), family}})
                            .toJson(QJsonDocument::Compact)))
        m_events.closeFamily(family);
}

void ServiceServer::relayed(const QByteArray &payload)
{
    const QJsonObject event = readJson(payload).object();
    if (event.contains(QStringLiteral("close"))) {
        m_events.closeFamily(event.value(QStringLiteral("close")).toString());
        return;
    }
    const qint64 userId = event.value(QStringLiteral("user")).toInteger();
    const QByteArray type = event.value(QStringLiteral("type")).toString().toLatin1();
    if (userId == 0 || !type.startsWith("message."))
        return;
    if (event.contains(QStringLiteral("data"))) {
        m_events.publish(userId, type, event.value(QStringLiteral("data")).toObject());
        return;
    }
    // Too large to travel: read it here. Gone already means nothing to say.
    try {
        if (const auto message =
                m_store.messages().find(userId, event.value(QStringLiteral("message")).toString()))
            m_events.publish(userId, type, message->toJson());
    } catch (const StoreUnavailable &) {
        // Out of any request: nobody to answer 503, and the loop must go on.
        // The user's clients reload once their streams end, and miss nothing.
        qCWarning(serviceLog, "an event of user %lld could not be read: their streams end", userId);
        m_events.closeUser(userId);
    }
}

} // namespace tesmo::service
