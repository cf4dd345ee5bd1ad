#include "application.h"
#include "auth_page_controller.h"
#include "dbus_notifier.h"
#include "desktop_url_opener.h"
#include "desktop_window.h"
#include "link_receiver.h"
#include "notification_server.h"
#include "notification_service.h"
#include "platform.h"
#include "quick_window_manager.h"
#include "secure_credential_store.h"
#include "service_server.h"
#include "session.h"
#include "settings_preference_store.h"
#include "startup.h"
#include "system_clipboard.h"
#include "system_tray.h"
#include "varnel_app.h"

#include <QApplication>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TesmoPlugin)

using namespace tesmo;

namespace {

// One run of the program as the host builds it: the real Linux adapters, a
// plain QQuickWindow, and the library's start-up against the service.
struct Run
{
    SecureCredentialStore credentials;
    SettingsPreferenceStore preferences;
    QQmlEngine engine;
    QQuickWindow window;
    QuickWindowManager windowManager{window};
    SystemTray tray;
    DBusNotifier notifier;
    LinkReceiver links;
    DesktopUrlOpener opener;
    SystemClipboard clipboard;
    Platform platform{credentials, preferences, windowManager, tray,
                      notifier,    links,       opener,        clipboard};
    std::unique_ptr<Application> application;

    QCoro::Task<bool> start(QUrl serviceUrl)
    {
        application = co_await startUp(platform, engine, window, serviceUrl);
        co_return application != nullptr;
    }
    VarnelApp &root() const { return application->root(); }
};

} // namespace

class TestStartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registrationStoresTokensInTheKeychain();
    void restartIsStillSignedIn();
    void newMessageRaisesADesktopNotification();
    void clickOnTheNotificationBringsTheWindowBack();
    void cleanupTestCase();

private:
    std::unique_ptr<Run> startRun();

    std::unique_ptr<service::ServiceServer> m_service;
    QUrl m_serviceUrl;
    std::unique_ptr<test::NotificationServer> m_notifications;
    std::unique_ptr<Run> m_run;
};

std::unique_ptr<Run> TestStartUp::startRun()
{
    auto run = std::make_unique<Run>();
    if (!QCoro::waitFor(run->start(m_serviceUrl)))
        return nullptr;
    return run;
}

void TestStartUp::initTestCase()
{
    service::ServiceOptions options;
    options.fastPasswordHashing = true;
    m_service = std::make_unique<service::ServiceServer>(options);
    QString error;
    QVERIFY2(m_service->open(&error), qPrintable(error));
    const quint16 port = m_service->listen(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);
    m_serviceUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));

    m_notifications = std::make_unique<test::NotificationServer>(QStringList{
        QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());
}

void TestStartUp::cleanupTestCase()
{
    m_run.reset();
    m_notifications.reset();
    m_service.reset();
}

void TestStartUp::registrationStoresTokensInTheKeychain()
{
    m_run = startRun();
    QVERIFY(m_run);
    QVERIFY(m_run->window.isVisible());
    QCOMPARE(m_run->window.title(), QStringLiteral("Tesmo"));
    QCOMPARE(m_run->root().screen(), VarnelApp::Screen::SignIn);
    auto *page = qobject_cast<AuthPageController *>(m_run->root().page());
    QVERIFY(page);

    page->setMode(true);
    page->setIdentifier(QStringLiteral("e2e@example.com"));
    page->setPassword(QStringLiteral("correct-horse-42"));
    page->setName(QStringLiteral("端到端"));
    page->requestSubmit();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->application->session().isSignedIn(), 20000);
    QTRY_COMPARE(m_run->root().screen(), VarnelApp::Screen::Home);

    // Straight from the Secret Service, not from the session's copy.
    SecureCredentialStore keychain;
    const auto access = QCoro::waitFor(keychain.read(Session::accessTokenKey));
    const auto refresh = QCoro::waitFor(keychain.read(Session::refreshTokenKey));
    QVERIFY(access && !access->isEmpty());
    QVERIFY(refresh && !refresh->isEmpty());
    QCOMPARE(access, m_run->application->session().accessToken());
    QCOMPARE(refresh, m_run->application->session().refreshToken());
}

void TestStartUp::restartIsStillSignedIn()
{
    QVERIFY(m_run);
    const auto refresh = m_run->application->session().refreshToken();
    m_run.reset();

    m_run = startRun();
    QVERIFY(m_run);
    QVERIFY(m_run->application->session().isSignedIn());
    QCOMPARE(m_run->application->session().refreshToken(), refresh);
    QCOMPARE(m_run->root().screen(), VarnelApp::Screen::Home);
}

void TestStartUp::newMessageRaisesADesktopNotification()
{
    QVERIFY(m_run);
    QVERIFY(NotificationService::instance().isEnabled());
    const qsizetype before = m_notifications->shown.size();
    const QJsonObject record{{QStringLiteral("id"), QStringLiteral("m-1")},
                             {QStringLiteral("title"), QStringLiteral("构建失败 <b>")},
                             {QStringLiteral("body"), QStringLiteral("main & dev")},
                             {QStringLiteral("source_name"), QStringLiteral("CI")}};
    QCoro::waitFor(NotificationService::instance().showMessage(record));
    QCOMPARE(m_notifications->shown.size(), before + 1);
    const auto first = m_notifications->shown.constLast();
    QCOMPARE(first.appName, QStringLiteral("Tesmo"));
    QCOMPARE(first.summary, QStringLiteral("CI · 构建失败 <b>"));
    QCOMPARE(first.body, QStringLiteral("main &amp; dev"));
    QCOMPARE(first.replacesId, 0u);

    QCoro::waitFor(NotificationService::instance().showMessage(record));
    QCOMPARE(m_notifications->shown.size(), before + 2);
    QCOMPARE(m_notifications->shown.constLast().replacesId, first.id);
}

void TestStartUp::clickOnTheNotificationBringsTheWindowBack()
{
    QVERIFY(m_run);
    QVERIFY(!m_notifications->shown.isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(&m_run->window));

    // Hidden, as the close button leaves it while a tray icon is shown (the
    // test session has no tray host, where closing quits).
    DesktopWindow::hide();
    QTRY_VERIFY(!m_run->window.isVisible());

    Q_EMIT m_notifications->ActionInvoked(m_notifications->shown.constLast().id,
                                          QStringLiteral("default"));
    QTRY_VERIFY(m_run->window.isVisible());
    QVERIFY(!m_run->windowManager.isMinimized());
}

QTEST_MAIN(TestStartUp)
#include "tst_e2e_startup.moc"
