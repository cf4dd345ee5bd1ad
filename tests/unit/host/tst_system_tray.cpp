#include "desktop_shell.h"
#include "quick_window_manager.h"
#include "system_tray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace tesmo;

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// The test program doubles as a stand-in StatusNotifierItem watcher with a
// host: with this variable set it serves the watcher on the session bus and
// prints each item that registers. It runs in a process of its own because
// Qt asks the watcher with blocking calls.
constexpr char watcherVariable[] = "TESMO_TEST_TRAY_WATCHER";

class StandInWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        m_items << service;
        std::printf("item %s\n", qPrintable(service));
        std::fflush(stdout);
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QStringList m_items;
};

int serveWatcher(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StandInWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllContents) ||
        !bus.registerService(watcherService))
        return 1;
    return app.exec();
}

bool watcherOnTheBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherService);
}

} // namespace

class TestSystemTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void closeFollowsTheTrayHost();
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
    QVERIFY(!watcherOnTheBus());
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
    m_watcherOutput.clear();
    m_watcher = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(watcherVariable), QStringLiteral("1"));
    m_watcher->setProcessEnvironment(env);
    m_watcher->start(QCoreApplication::applicationFilePath(), {});
    return m_watcher->waitForStarted() && QTest::qWaitFor(watcherOnTheBus, 10000);
}

void TestSystemTray::stopWatcher()
{
    if (!m_watcher)
        return;
    m_watcher->terminate();
    if (!m_watcher->waitForFinished(10000))
        m_watcher->kill();
    m_watcher.reset();
    QVERIFY(QTest::qWaitFor([] { return !watcherOnTheBus(); }, 10000));
}

QStringList TestSystemTray::registeredItems()
{
    m_watcherOutput += m_watcher->readAllStandardOutput();
    return QString::fromUtf8(m_watcherOutput).split(u'\n', Qt::SkipEmptyParts);
}

// A host that is on the bus when the icon is made shows it: closing the
// window hides it. When the host goes, closing quits; when it comes back and
// takes the icon again, closing hides again.
void TestSystemTray::closeFollowsTheTrayHost()
{
    QVERIFY(startWatcher());
    SystemTray tray;
    QQuickWindow window;
    QuickWindowManager manager(window);
    DesktopShell shell(manager, tray);
    shell.start();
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
    deadline.callOnTimeout(qApp, [] { QCoreApplication::exit(2); });
    deadline.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    deadline.stop();
    QVERIFY(shell.isExiting());
    QVERIFY(!tray.isVisible());
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(watcherVariable))
        return serveWatcher(argc, argv);
    QApplication app(argc, argv);
    TestSystemTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_system_tray.moc"
