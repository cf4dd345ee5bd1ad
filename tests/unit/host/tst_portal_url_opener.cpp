/*
 * Checks when PortalUrlOpener uses the desktop portal and when it turns to its fallback opener.
 * StandInPortal takes the portal's service name on the session bus, RecordingOpener plays the
 * fallback, and both list the addresses they were given. Each row sets up the portal, opens one
 * address, then compares the result and both lists. Portal and opener live in one thread, so the
 * call, its reply and the later Response signal all need the event loop to run while the task is
 * pending.
 */
#include "host/portal_url_opener.h"
#include "task_wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>
#include <QTimer>

using namespace tesmo;

namespace {

// The desktop portal's OpenURI on a bus connection of its own, answering
// each request with a set response code after its reply, as portals do.
class StandInPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    StandInPortal()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("stand-in-portal")))
    {}
    // m_bus still refers to the connection at this point, so the connection closes only when that
    // member is destroyed too.
    ~StandInPortal() override
    {
        m_bus.unregisterObject(PortalUrlOpener::portalPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-portal"));
    }
    // On the bus or not; one connection throughout, as a portal that stays.
    bool setRunning(bool running)
    {
        if (!running)
            return m_bus.unregisterService(PortalUrlOpener::portalService);
        return m_bus.objectRegisteredAt(PortalUrlOpener::portalPath) ||
               (m_bus.registerObject(PortalUrlOpener::portalPath, this,
                                     QDBusConnection::ExportAllSlots) &&
                m_bus.registerService(PortalUrlOpener::portalService));
    }

    std::optional<uint> response; // none: the request fails outright
    QStringList opened;

public Q_SLOTS:
    QDBusObjectPath OpenURI(const QString &, const QString &uri, const QVariantMap &options,
                            const QDBusMessage &message)
    {
        if (!response) {
            // Marking the reply as delayed keeps Qt from answering with the empty path returned
            // below, so the error is the only reply the caller gets.
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("no")));
            return {};
        }
        // Failed requests return before this, which is why the -1 row expects nothing in the
        // portal's list.
        opened.append(uri);
        // The path is made from the caller's unique bus name and its handle_token: ":1.42" loses
        // the colon and becomes "1_42", so the path ends in /request/1_42/ and the token. The
        // caller knows both parts and can listen there before the reply arrives.
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path = PortalUrlOpener::portalPath + QStringLiteral("/request/") + sender +
                             u'/' + options.value(QStringLiteral("handle_token")).toString();
        const uint code = *response;
        // A zero timer fires only after this slot has returned, so the reply carrying the path
        // goes out before the signal. The code is captured by value because response may be reset
        // by then.
        QTimer::singleShot(0, this, [this, path, code] {
            QDBusMessage signal = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            signal << code << QVariantMap();
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

// The opener process's side: what reached it.
class RecordingOpener : public UrlOpener
{
public:
    QCoro::Task<bool> open(QUrl url) override
    {
        // Fully encoded, so that %E4%B8%AD stays as written and the entry equals the test's
        // address string.
        opened.append(url.toString(QUrl::FullyEncoded));
        co_return true;
    }
    QStringList opened;
};

} // namespace

class TestPortalUrlOpener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portalOrOpenerProcess_data();
    void portalOrOpenerProcess();

private:
    // Shared by all rows: the first registers the object and the name, the next three find the
    // object in place, and the last gives up the name.
    std::unique_ptr<StandInPortal> m_portal = std::make_unique<StandInPortal>();
};

void TestPortalUrlOpener::portalOrOpenerProcess_data()
{
    QTest::addColumn<bool>("portal");
    // The portal's response code; -1: it fails the request.
    QTest::addColumn<int>("response");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("throughPortal");
    QTest::addColumn<bool>("throughFallback");
    QTest::newRow("portal opened it") << true << 0 << true << true << false;
    // A cancel is the user's own answer, so the fallback must stay untouched. Code 2 in the next
    // row is a failure instead: the portal lists the address, then the fallback opens it as well.
    QTest::newRow("user cancelled the choice") << true << 1 << false << true << false;
    QTest::newRow("portal could not") << true << 2 << true << true << true;
    QTest::newRow("portal refused the call") << true << -1 << true << false << true;
    QTest::newRow("no portal on the bus") << false << 0 << true << false << true;
}

void TestPortalUrlOpener::portalOrOpenerProcess()
{
    QFETCH(bool, portal);
    QFETCH(int, response);
    QFETCH(bool, opened);
    QFETCH(bool, throughPortal);
    QFETCH(bool, throughFallback);
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus");

    StandInPortal &standIn = *m_portal;
    standIn.opened.clear();
    // Stays empty for -1, which makes OpenURI answer with an error.
    standIn.response.reset();
    if (response >= 0)
        standIn.response = static_cast<uint>(response);
    QVERIFY(standIn.setRunning(portal));
    RecordingOpener fallback;
    PortalUrlOpener opener(fallback);
    const QString address = QStringLiteral("https://shop.example/callback?code=1&state=%E4%B8%AD");
    QCOMPARE(test::run(opener.open(QUrl(address))), opened);
    QCOMPARE(standIn.opened, throughPortal ? QStringList{address} : QStringList{});
    QCOMPARE(fallback.opened, throughFallback ? QStringList{address} : QStringList{});
}

QTEST_GUILESS_MAIN(TestPortalUrlOpener)
#include "tst_portal_url_opener.moc"
