/*
 * Runs the desktop shell with a tray icon on the session bus while a tray watcher comes and goes
 * in a child process. The program plays both parts: started with the watcher variable set, it
 * serves as the watcher, otherwise it runs the tests. startWatcher() launches the same executable
 * that way, registeredItems() reads from its output which icons it has taken, and stopWatcher()
 * ends it. The grace runs on manual timers, so its end comes when a test fires it.
 */
#include "app/desktop_shell.h"
#include "host/quick_window_manager.h"
#include "host/system_tray.h"
#include "manual_timers.h"
#include "stand_in_tray_host.h"

#include <QApplication>
#include <QDBusMessage>
#include <QImage>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tesmo;
using namespace tesmo::test;

class TestSystemTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void closeFollowsTheTrayHost();
    void hostSignalsAreReported();
    void cleanup();

private:
    bool startWatcher();
    void stopWatcher();
    QStringList registeredItems();

    QTemporaryDir m_dir;
    QString m_icon;
    std::unique_ptr<QProcess> m_watcher;
    QByteArray m_watcherOutput;
};

void TestSystemTray::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // A watcher already on the bus would take the icon itself and stay when the test stops its
    // own, so the run ends here.
    QVERIFY(!trayWatcherOnTheBus());
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    m_icon = m_dir.filePath(QStringLiteral("icon.png"));
    QVERIFY(image.save(m_icon));
}

void TestSystemTray::cleanup()
{
    stopWatcher();
}

bool TestSystemTray::startWatcher()
{
    // Output of an earlier watcher would be counted again: after one restart the wait for exactly
    // 1 item would find 2.
    m_watcherOutput.clear();
    m_watcher = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(trayWatcherVariable), QStringLiteral("1"));
    m_watcher->setProcessEnvironment(env);
    m_watcher->start(QCoreApplication::applicationFilePath(), {});
    // A started process has not yet taken its name on the bus, so the name is awaited separately,
    // for up to ten seconds.
    return m_watcher->waitForStarted() && QTest::qWaitFor(trayWatcherOnTheBus, 10000);
}

void TestSystemTray::stopWatcher()
{
    // cleanup() also runs after tests that started no watcher or have already stopped it.
    if (!m_watcher)
        return;
    m_watcher->terminate();
    if (!m_watcher->waitForFinished(10000))
        m_watcher->kill();
    m_watcher.reset();
    // The name can outlast the process by a moment; a following startWatcher() would take the old
    // name for the new watcher.
    QVERIFY(QTest::qWaitFor([] { return !trayWatcherOnTheBus(); }, 10000));
}

QStringList TestSystemTray::registeredItems()
{
    // Reading drains the process's buffer, and QTRY_COMPARE calls this repeatedly, so the pieces
    // are gathered in m_watcherOutput. A watcher must exist, since the pointer is not checked.
    m_watcherOutput += m_watcher->readAllStandardOutput();
    return QString::fromUtf8(m_watcherOutput).split(u'\n', Qt::SkipEmptyParts);
}

// A host that is on the bus when the icon is made shows it: closing the
// window hides it. When the host goes, the hidden window comes back after the
// grace and closing quits; when the host comes back and takes the icon again,
// the grace ends and closing hides again.
void TestSystemTray::closeFollowsTheTrayHost()
{
    QVERIFY(startWatcher());
    SystemTray tray;
    LazyQuickWindow lazy;
    QuickWindowManager manager(lazy);
    QQuickWindow &window = lazy.make();
    ManualTimers timers;
    DesktopShell shell(manager, tray, timers);
    shell.start();
    const auto graceRuns = [&timers] { return timers.pending(DesktopShell::hostGrace) != nullptr; };
    QVERIFY(tray.setIcon(m_icon));
    QTRY_COMPARE(registeredItems().size(), 1);
    QVERIFY(tray.isShown());

    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(!shell.isExiting());

    stopWatcher();
    QVERIFY(!tray.isShown());
    QTRY_VERIFY(graceRuns());
    // The watcher returns before the grace is fired, so the window must still be hidden
    // afterwards.
    QVERIFY(startWatcher());
    QTRY_VERIFY(!graceRuns());
    QTRY_COMPARE(registeredItems().size(), 1);
    QVERIFY(tray.isShown());
    QVERIFY(!window.isVisible());

    stopWatcher();
    QTRY_VERIFY(graceRuns());
    QVERIFY(timers.fire(DesktopShell::hostGrace));
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(startWatcher());
    QTRY_COMPARE(registeredItems().size(), 1);
    QVERIFY(tray.isShown());
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(!shell.isExiting());

    stopWatcher();
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Closing now ends the program: its main loop returns.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer deadline;
    // If closing does not quit, exit code 2 fails the comparison with 0 after ten seconds instead
    // of leaving exec() running.
    deadline.callOnTimeout(qApp, [] { QCoreApplication::exit(2); });
    deadline.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    deadline.stop();
    QVERIFY(shell.isExiting());
    QVERIFY(!tray.isVisible());
}

// A panel whose watcher stays while its host restarts says so in the
// watcher's signals, which may come from any sender.
void TestSystemTray::hostSignalsAreReported()
{
    SystemTray tray;
    QSignalSpy changes(&tray, &Tray::hostChanged);
    for (const char *name : {"StatusNotifierHostUnregistered", "StatusNotifierHostRegistered"}) {
        QVERIFY(QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
            QStringLiteral("/StatusNotifierWatcher"), trayWatcherService, QLatin1String(name))));
    }
    QTRY_COMPARE(changes.size(), 2);
}

int main(int argc, char **argv)
{
    // Decided before the QApplication below exists, so the watcher process does not make one here.
    if (qEnvironmentVariableIsSet(trayWatcherVariable))
        return serveTrayWatcher(argc, argv);
    QApplication app(argc, argv);
    TestSystemTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_system_tray.moc"
