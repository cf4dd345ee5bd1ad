#include "host/dbus_notifier.h"

#include "host/app_id.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>

namespace tesmo {

DBusNotifier::DBusNotifier(QDBusConnection connection, QString service, QObject *parent)
    : Notifier(parent), m_connection(std::move(connection)), m_service(std::move(service)),
      m_watcher(m_service, m_connection, QDBusServiceWatcher::WatchForOwnerChange)
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DBusNotifier::onOwnerChanged);
    m_connection.connect(m_service, path, interface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
    m_connection.connect(m_service, path, interface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    // Sent by servers on Wayland desktops right before ActionInvoked.
    m_connection.connect(m_service, path, interface, QStringLiteral("ActivationToken"), this,
                         SLOT(onActivationToken(uint, QString)));
}

void DBusNotifier::onOwnerChanged()
{
    // Whatever the last server showed went with it; its ids mean nothing to
    // the next. Shows in flight find the change when their answer comes.
    ++m_server;
    m_ready = false;
    m_serverIds.clear();
    m_order.clear();
    m_payloads.clear();
    m_tokens.clear();
    m_early.clear();
    m_closing.clear();
    Q_EMIT serverChanged();
}

QDBusMessage DBusNotifier::call(const QString &method) const
{
    return QDBusMessage::createMethodCall(m_service, path, interface, method);
}

QCoro::Task<bool> DBusNotifier::initialize()
{
    QPointer self(this);
    const quint64 server = m_server;
    const QDBusMessage reply =
        co_await qCoro(m_connection.asyncCall(call(QStringLiteral("GetServerInformation"))))
            .waitForFinished();
    if (!self || server != m_server)
        co_return false;
    m_ready = reply.type() == QDBusMessage::ReplyMessage;
    co_return m_ready;
}

QCoro::Task<bool> DBusNotifier::requestPermission()
{
    if (!m_ready)
        co_return false;
    QPointer self(this);
    const QDBusMessage reply =
        co_await qCoro(m_connection.asyncCall(call(QStringLiteral("GetCapabilities"))))
            .waitForFinished();
    if (!self)
        co_return false;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_bodyMarkup =
            reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    co_return true;
}

QCoro::Task<> DBusNotifier::show(quint32 id, QString title, QString body, QString payload)
{
    // A Notify sent before the last one for this id is answered would raise a
    // second notification: the latest show waits and replaces the first.
    if (m_sending.contains(id)) {
        m_closing.remove(id);
        m_waiting.insert(id, {std::move(title), std::move(body), std::move(payload)});
        co_return;
    }
    m_sending.insert(id);
    QPointer self(this);
    Request request{std::move(title), std::move(body), std::move(payload)};
    for (;;) {
        co_await notify(id, request);
        if (!self)
            co_return;
        const auto next = m_waiting.constFind(id);
        if (next == m_waiting.cend())
            break;
        request = *next;
        m_waiting.erase(next);
    }
    m_sending.remove(id);
    // With no answer due, what is left was about others' notifications.
    if (m_sending.isEmpty())
        m_early.clear();
    if (m_closing.remove(id))
        close(id);
}

void DBusNotifier::close(quint32 id)
{
    m_waiting.remove(id);
    // The server's id is not known before its answer.
    if (m_sending.contains(id)) {
        m_closing.insert(id);
        return;
    }
    const auto it = m_serverIds.constFind(id);
    if (it == m_serverIds.cend())
        return;
    const uint serverId = *it;
    m_serverIds.erase(it);
    m_payloads.remove(serverId);
    m_tokens.remove(serverId);
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << serverId;
    // Nothing waits for it: a notification already gone is no error to act on.
    m_connection.asyncCall(message);
}

QCoro::Task<> DBusNotifier::notify(quint32 id, Request request)
{
    // Markup is defined for the body only; the summary is always plain text.
    QString body = m_bodyMarkup ? escapeMarkup(request.body) : request.body;
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral(TESMO_APP_ID)},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
    };
    message << QStringLiteral("Tesmo") << m_serverIds.value(id, 0u) << QStringLiteral(TESMO_APP_ID)
            << request.title << body
            << QStringList{QStringLiteral("default"), QStringLiteral("打开")} << hints
            << qint32(-1);

    QPointer self(this);
    const quint64 server = m_server;
    const QDBusMessage reply = co_await qCoro(m_connection.asyncCall(message)).waitForFinished();
    if (!self || server != m_server)
        co_return;
    EarlyClick early;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const uint serverId = reply.arguments().constFirst().toUInt();
        if (const auto previous = m_serverIds.constFind(id);
            previous != m_serverIds.cend() && *previous != serverId)
            m_payloads.remove(*previous);
        early = m_early.take(serverId);
        // Closed before the answer: the id is free again, perhaps already
        // another program's, and nothing of ours is left to replace.
        if (early.closed) {
            m_serverIds.remove(id);
        } else {
            if (!m_serverIds.contains(id))
                rememberLatest(id);
            m_serverIds.insert(id, serverId);
            m_payloads.insert(serverId, request.payload);
            if (!early.clicked && !early.token.isEmpty())
                m_tokens.insert(serverId, early.token);
        }
    }
    if (early.clicked)
        activate(early.token, request.payload);
}

void DBusNotifier::rememberLatest(quint32 id)
{
    m_order.enqueue(id);
    // Ids closed since stay in the queue until they would count.
    if (m_order.size() > 2 * remembered) {
        QQueue<quint32> kept;
        for (const quint32 old : std::as_const(m_order))
            if (old == id || m_serverIds.contains(old))
                kept.enqueue(old);
        m_order.swap(kept);
    }
    while (m_serverIds.size() >= remembered && !m_order.isEmpty()) {
        const quint32 oldest = m_order.dequeue();
        const auto it = m_serverIds.constFind(oldest);
        if (it == m_serverIds.cend())
            continue;
        m_payloads.remove(*it);
        m_tokens.remove(*it);
        m_serverIds.erase(it);
    }
}

QString DBusNotifier::escapeMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void DBusNotifier::onActionInvoked(uint serverId, const QString &actionKey)
{
    const bool opens = actionKey == QStringLiteral("default");
    // The signal is broadcast: other programs' notifications are not ours to open.
    const auto it = m_payloads.constFind(serverId);
    if (it == m_payloads.cend()) {
        if (m_sending.isEmpty())
            return;
        if (opens)
            m_early[serverId].clicked = true;
        else
            m_early.remove(serverId);
        return;
    }
    const QString token = m_tokens.take(serverId);
    if (opens)
        activate(token, *it);
}

void DBusNotifier::onActivationToken(uint serverId, const QString &token)
{
    if (m_payloads.contains(serverId))
        m_tokens.insert(serverId, token);
    else if (!m_sending.isEmpty())
        m_early[serverId].token = token;
}

void DBusNotifier::activate(const QString &token, const QString &payload)
{
    if (!token.isEmpty())
        Q_EMIT activationToken(token);
    Q_EMIT activated(payload);
}

void DBusNotifier::onNotificationClosed(uint serverId, uint)
{
    // The server may hand the same id to a later notification of another program.
    m_tokens.remove(serverId);
    if (!m_payloads.remove(serverId)) {
        if (!m_sending.isEmpty())
            m_early[serverId].closed = true;
        return;
    }
    for (auto it = m_serverIds.begin(); it != m_serverIds.end();) {
        if (*it == serverId)
            it = m_serverIds.erase(it);
        else
            ++it;
    }
}

} // namespace tesmo
