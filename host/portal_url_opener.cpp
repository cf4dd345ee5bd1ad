#include "host/portal_url_opener.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QPointer>

namespace tesmo {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Where the portal answers one request: its Response signal, caught on the
// request's object before the request is made. The signal may overtake the
// call's reply, so the answer is kept until it is asked for.
class PortalAnswer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    std::optional<uint> code;
    Q_SIGNAL void answered();
    Q_SLOT void response(uint answer, const QVariantMap &)
    {
        if (code)
            return;
        code = answer;
        Q_EMIT answered();
    }
};

// The object path a request with `token` gets: the sender's unique name
// without its colon, dots as underscores.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return PortalUrlOpener::portalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

} // namespace

PortalUrlOpener::PortalUrlOpener(UrlOpener &fallback, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_fallback(fallback), m_bus(std::move(bus))
{}

QCoro::Task<bool> PortalUrlOpener::portalIsThere()
{
    QDBusConnectionInterface *bus = m_bus.interface();
    if (!bus)
        co_return false;
    const QDBusMessage running =
        co_await qCoro(bus->asyncCall(QStringLiteral("NameHasOwner"), portalService))
            .waitForFinished();
    if (running.type() == QDBusMessage::ReplyMessage && !running.arguments().isEmpty() &&
        running.arguments().constFirst().toBool())
        co_return true;
    const QDBusMessage activatable =
        co_await qCoro(bus->asyncCall(QStringLiteral("ListActivatableNames"))).waitForFinished();
    co_return activatable.type() == QDBusMessage::ReplyMessage &&
        !activatable.arguments().isEmpty() &&
        activatable.arguments().constFirst().toStringList().contains(portalService);
}

QCoro::Task<std::optional<bool>> PortalUrlOpener::openThroughPortal(const QUrl &url)
{
    QPointer self(this);
    // Unique on this connection, whichever opener asks.
    static quint64 requests = 0;
    const QString token = QStringLiteral("tesmo%1").arg(++requests);
    auto answer = std::make_unique<PortalAnswer>();
    QString path = requestPath(m_bus, token);
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), answer.get(),
                  SLOT(response(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.portal.OpenURI"),
        QStringLiteral("OpenURI"));
    call << QString() << url.toString(QUrl::FullyEncoded)
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    QDBusConnection bus = m_bus;
    const QDBusMessage reply = co_await qCoro(bus.asyncCall(call)).waitForFinished();
    if (!self)
        co_return false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    // Portals older than the handle token answer on a path of their own.
    const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != path) {
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"),
                         answer.get(), SLOT(response(uint, QVariantMap)));
        path = handle;
        m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"),
                      answer.get(), SLOT(response(uint, QVariantMap)));
    }
    if (!answer->code)
        co_await qCoro(answer.get(), &PortalAnswer::answered, answerWait);
    if (self) {
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"),
                         answer.get(), SLOT(response(uint, QVariantMap)));
    }
    // 0: opened; 1: the user cancelled. 2 (it could not: a portal without a
    // backend for this desktop, say) leaves it to the opener process, which
    // refuses in turn when nothing handles the address.
    if (answer->code == 2U)
        co_return std::nullopt;
    co_return answer->code == 0U;
}

QCoro::Task<bool> PortalUrlOpener::open(QUrl url)
{
    QPointer self(this);
    if (!url.isValid() || url.isRelative())
        co_return false;
    const bool portal = co_await portalIsThere();
    if (!self)
        co_return false;
    if (portal) {
        const std::optional<bool> opened = co_await openThroughPortal(url);
        if (!self)
            co_return false;
        if (opened)
            co_return *opened;
    }
    const bool opened = co_await m_fallback.open(url);
    co_return opened;
}

} // namespace tesmo

#include "portal_url_opener.moc"
