#include "host/system_wake_monitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tesmo;

namespace {

QDBusConnection missingBus()
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tesmo-bus"),
                                         QStringLiteral("tesmo-missing-bus"));
}

} // namespace

// The monitor against a private bus that stands in as the system bus, with a
// stand-in for logind on it.
class TestWakeMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wokeOnResumeOnly();
    void strangersAreNotHeard();
    void noSystemBus();
    void zoneChangesAreHeard_data();
    void zoneChangesAreHeard();

private:
    void prepareForSleep(QDBusConnection &from, bool sleeping);
    bool hearsWakes(SystemWakeMonitor &monitor);

    QProcess m_bus;
    QString m_address;
};

void TestWakeMonitor::initTestCase()
{
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    QVERIFY(m_bus.waitForStarted());
    QVERIFY(m_bus.waitForReadyRead(5000));
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
    // Before anything in this process opens the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());

    QDBusConnection login1 = QDBusConnection::connectToBus(m_address, QStringLiteral("login1"));
    QVERIFY(login1.isConnected());
    QVERIFY(login1.registerService(QStringLiteral("org.freedesktop.login1")));
}

void TestWakeMonitor::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    m_bus.kill();
    m_bus.waitForFinished();
}

void TestWakeMonitor::prepareForSleep(QDBusConnection &from, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    QVERIFY(from.send(signal));
}

// Whether the monitor hears logind's wake-up within five seconds: it opens
// its bus on a thread of its own, so it listens some time after it is made.
// Once one is heard, none sent before is still on its way.
bool TestWakeMonitor::hearsWakes(SystemWakeMonitor &monitor)
{
    QSignalSpy woke(&monitor, &WakeMonitor::woke);
    QDBusConnection login1(QStringLiteral("login1"));
    for (int tries = 0; tries < 50 && woke.isEmpty(); ++tries) {
        prepareForSleep(login1, false);
        woke.wait(100);
    }
    QTest::qWait(100);
    return !woke.isEmpty();
}

// Going to sleep says nothing; waking up says woke() once. The last signal
// sent is a wake-up, so once it is heard all before it have been.
void TestWakeMonitor::wokeOnResumeOnly()
{
    SystemWakeMonitor monitor(&SystemWakeMonitor::systemBus);
    QVERIFY(hearsWakes(monitor));
    QSignalSpy woke(&monitor, &WakeMonitor::woke);

    QDBusConnection login1(QStringLiteral("login1"));
    prepareForSleep(login1, true);
    prepareForSleep(login1, false);
    QTRY_COMPARE(woke.size(), 1);
    prepareForSleep(login1, true);
    prepareForSleep(login1, true);
    prepareForSleep(login1, false);
    QTRY_COMPARE(woke.size(), 2);
    QTest::qWait(100);
    QCOMPARE(woke.size(), 2);
}

// Anyone on a bus may send a signal; only logind's own is believed.
void TestWakeMonitor::strangersAreNotHeard()
{
    SystemWakeMonitor monitor(&SystemWakeMonitor::systemBus);
    QVERIFY(hearsWakes(monitor));
    QSignalSpy woke(&monitor, &WakeMonitor::woke);

    QDBusConnection stranger = QDBusConnection::connectToBus(m_address, QStringLiteral("stranger"));
    QVERIFY(stranger.isConnected());
    prepareForSleep(stranger, false);
    QDBusConnection login1(QStringLiteral("login1"));
    prepareForSleep(login1, false); // heard after the stranger's, if that were heard
    QTRY_COMPARE(woke.size(), 1);
    QTest::qWait(100);
    QCOMPARE(woke.size(), 1);
}

// Without a system bus nothing is heard, however long logind speaks.
void TestWakeMonitor::noSystemBus()
{
    SystemWakeMonitor monitor(&missingBus);
    QVERIFY(!hearsWakes(monitor));
}

// The zone file is a link that tools rename a new one over, or a copy of the
// zone's rules: a new zone is heard either way; the folder's other files and a
// link put back as it was are not.
void TestWakeMonitor::zoneChangesAreHeard_data()
{
    QTest::addColumn<bool>("copied");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("heard");
    QTest::newRow("link to another zone") << false << QStringLiteral("Europe/London") << true;
    QTest::newRow("link put back the same") << false << QStringLiteral("Asia/Shanghai") << false;
    QTest::newRow("another file in the folder") << false << QString() << false;
    QTest::newRow("copy of another zone") << true << QStringLiteral("Europe/London") << true;
}

void TestWakeMonitor::zoneChangesAreHeard()
{
    QFETCH(bool, copied);
    QFETCH(QString, change);
    QFETCH(bool, heard);
    QTemporaryDir etc;
    QVERIFY(etc.isValid());
    const QString localtime = etc.filePath(QStringLiteral("localtime"));
    const auto install = [&](const QString &zone) {
        const QString source = QStringLiteral("/usr/share/zoneinfo/") + zone;
        const QString staged = etc.filePath(QStringLiteral("localtime.new"));
        QFile::remove(staged);
        QVERIFY(copied ? QFile::copy(source, staged) : QFile::link(source, staged));
        QVERIFY(std::rename(QFile::encodeName(staged), QFile::encodeName(localtime)) == 0);
    };
    install(QStringLiteral("Asia/Shanghai"));

    SystemWakeMonitor monitor(&missingBus, localtime);
    QSignalSpy moved(&monitor, &WakeMonitor::clockChanged);
    if (change.isEmpty()) {
        QFile other(etc.filePath(QStringLiteral("hostname")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("desk\n");
    } else {
        install(change);
    }
    if (heard) {
        QVERIFY(moved.wait(5000));
    } else {
        QTest::qWait(300);
    }
    QCOMPARE(moved.size(), heard ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestWakeMonitor)
#include "tst_wake_monitor.moc"
