/*
 * Runs startUp end to end against fake platform services and a local HTTP server, and checks the
 * calls, views and screen that result. Store, window, tray and notifier write to one shared
 * journal, so a single list shows the order across all four. A test fills the store, the links or
 * the window first and then starts up, which blocks until the task is done. The returned
 * Application gives access to the root view, the current page and the session, while the fixture's
 * helpers search the visual tree for what was drawn.
 */
#include "app/application.h"
#include "app/desktop_shell.h"
#include "app/desktop_window.h"
#include "app/lazy_quick_window.h"
#include "fake_platform.h"
#include "home/home_controller.h"
#include "memory_stores.h"
// Shared with the session tests: rethrows what the task threw.
#include "app/startup.h"
#include "app/varnel_app.h"
#include "inbox/notification_service.h"
#include "session/session.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace tesmo;
using namespace tesmo::fakes;
using namespace tesmo::test;

namespace {

// A credential store that writes its reads into the shared journal.
class JournalingStore : public MemoryCredentialStore
{
public:
    explicit JournalingStore(Journal &journal) : m_journal(journal) {}
    // Not a coroutine itself: the key is noted at the call and the base class's task is handed on,
    // so the journal shows when start-up asked for a key, not when the answer came.
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        m_journal.add(QStringLiteral("store.read ") + key);
        return MemoryCredentialStore::read(key);
    }

private:
    Journal &m_journal;
};

struct Fixture
{
    // Members are built in declaration order, so the journal exists before the store, window, tray
    // and notifier that take it, and platform follows the services listed in it. The clock is a
    // fake, but the timers are real.
    Fixture()
        : store(journal), window(&journal), tray(&journal),
          notifier(&journal), platform{store,     preferences, window, tray,
                                       notifier,  links,       opener, clipboard,
                                       lifecycle, wakeMonitor, clock,  Timers::system()}
    {
        // A failed QVERIFY would only leave this constructor and let the test go on, so qFatal
        // ends the run instead.
        if (!server.listen())
            qFatal("test server cannot listen");
        server.route("GET", "/api/v1/me",
                     Answer::json(200, QByteArray(R"({"data":{"account":"1234567890"}})")));
        server.route("GET", "/api/v1/messages", Answer::json(200, QByteArray(R"({"data":[]})")));
        server.route("GET", "/api/v1/messages/stream", Answer::stream());
    }
    std::unique_ptr<Application> start(WindowStart start = WindowStart::Shown)
    {
        return QCoro::waitFor(startUp(platform, engine, lazyWindow, server.baseUrl(), start));
    }
    // Views hang in the visual tree (a Repeater's items have no QObject parent).
    QQuickItem *findView(const char *type, QQuickItem *from = nullptr) const
    {
        // The search starts at the fixture's own window unless an item is given. The starting item
        // itself is not tested, only its descendants, each before its own children.
        if (!from)
            from = quickWindow.contentItem();
        const auto children = from->childItems();
        for (QQuickItem *item : children) {
            // QML adds a suffix such as _QMLTYPE_7 to the class name of a type written in QML, so
            // only the beginning can be compared.
            if (QByteArray(item->metaObject()->className()).startsWith(type))
                return item;
            if (QQuickItem *found = findView(type, item))
                return found;
        }
        return nullptr;
    }
    QQuickItem *findNamed(const QString &name, QQuickItem *from = nullptr) const
    {
        if (!from)
            from = quickWindow.contentItem();
        const auto children = from->childItems();
        for (QQuickItem *item : children) {
            if (item->objectName() == name)
                return item;
            if (QQuickItem *found = findNamed(name, item))
                return found;
        }
        return nullptr;
    }

    Journal journal;
    JournalingStore store;
    MemoryPreferenceStore preferences;
    FakeWindowManager window;
    FakeTray tray;
    FakeNotifier notifier;
    LinkReceiver links;
    FakeUrlOpener opener;
    FakeClipboard clipboard;
    FakeClock clock;
    Lifecycle lifecycle;
    WakeMonitor wakeMonitor;
    Platform platform;
    TestHttpServer server;
    QQmlEngine engine;
    // Made here: the fake window manager makes no window.
    LazyQuickWindow lazyWindow;
    // Must stay below lazyWindow, whose make() it calls. Because of it a window already exists
    // before start() runs.
    QQuickWindow &quickWindow = lazyWindow.make();
};

} // namespace

class StartUpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsTheStepsInOrder()
    {
        Fixture f;
        auto app = f.start();
        QVERIFY(app);
        // The whole list is compared, so an extra, missing or moved call fails too. All three keys
        // are read although the store is empty, and the tray comes after them.
        QCOMPARE(f.journal.entries,
                 (QStringList{"window.prepare", "window.show", "window.focus",
                              "notifier.initialize", "notifier.requestPermission",
                              "store.read access_token", "store.read refresh_token",
                              "store.read session_last_renewed_at", "window.preventClose on",
                              "tray.setIcon", "tray.setToolTip", "tray.setMenu"}));
        QVERIFY(app->notifications().isEnabled());
    }

    void windowOptions()
    {
        Fixture f;
        auto app = f.start();
        QCOMPARE(f.window.prepared.size(), 1);
        const WindowOptions &options = f.window.prepared.first();
        QCOMPARE(options.size, QSize(1280, 760));
        QCOMPARE(options.minimumSize, QSize(360, 560));
        // Alpha comes first: FF is opaque, then F4, F7, F5, the colour rootViewFillsTheWindow
        // expects of the root view.
        QCOMPARE(options.background.rgba(), 0xFFF4F7F5u);
        QCOMPARE(options.title, QStringLiteral("Tesmo"));
        QVERIFY(options.centred);
    }

    void rootViewFillsTheWindow()
    {
        Fixture f;
        f.quickWindow.resize(800, 600);
        f.quickWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.quickWindow));
        auto app = f.start();
        QQuickItem *view = app->view();
        QVERIFY(view);
        QCOMPARE(view->parentItem(), f.quickWindow.contentItem());
        QCOMPARE(view->size(), QSizeF(800, 600));
        QCOMPARE(view->property("color").value<QColor>(), QColor(0xF4, 0xF7, 0xF5));
        QCOMPARE(app->root().screen(), VarnelApp::Screen::SignIn);
        QVERIFY(f.findView("SignInPage"));
    }

    void signedInShowsTheHomePage()
    {
        Fixture f;
        f.store.items.insert(Session::accessTokenKey, "a1");
        f.store.items.insert(Session::refreshTokenKey, "r1");
        // Renewed at the fake clock's present time, so no daily renewal is due; this server has no
        // answer set for one.
        f.store.items.insert(Session::lastRenewedAtKey, Session::formatTimestamp(f.clock.now()));
        // Views exist only while the window is shown.
        f.quickWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.quickWindow));
        auto app = f.start();
        QCOMPARE(app->root().screen(), VarnelApp::Screen::Home);
        QVERIFY(f.findView("HomePage"));
        // The account section is made when first shown.
        auto *home = qobject_cast<HomeController *>(app->root().page());
        QVERIFY(home);
        home->setSection(HomeController::Section::Account);
        QTRY_VERIFY(f.findNamed("account"));
        QQuickItem *account = f.findNamed("account");
        QTRY_COMPARE(account->property("text").toString(), QStringLiteral("1234567890"));

        // Signing out brings the sign-in page, in a view of its own.
        QCoro::waitFor(app->session().clear());
        QCOMPARE(app->root().screen(), VarnelApp::Screen::SignIn);
        // The screen has changed once clear() is done, but the old view may need more turns of the
        // event loop to go.
        QTRY_VERIFY(!f.findView("HomePage"));
        QVERIFY(f.findView("SignInPage"));
    }

    // Started in the tray, no window is made, so nothing loads what drawing
    // needs; the window made later gets the root view and draws its page.
    void backgroundStartMakesNoWindowUntilShown()
    {
        Fixture f;
        // The fixture's lazyWindow has made its window already, so this test needs one that has
        // not.
        LazyQuickWindow window;
        auto app = QCoro::waitFor(
            startUp(f.platform, f.engine, window, f.server.baseUrl(), WindowStart::Background));
        QVERIFY(!window.get());
        QVERIFY(!f.window.calls.contains(QStringLiteral("show")));
        QCOMPARE(app->root().screen(), VarnelApp::Screen::SignIn);
        QVERIFY(app->view());
        QVERIFY(!app->view()->window());

        QQuickWindow &made = window.make();
        made.resize(800, 600);
        made.show();
        QVERIFY(QTest::qWaitForWindowExposed(&made));
        QCOMPARE(app->view()->parentItem(), made.contentItem());
        QCOMPARE(app->view()->size(), QSizeF(800, 600));
        QTRY_VERIFY(f.findView("SignInPage", made.contentItem()));
    }

    void launchLinkWaitsOnTheSignInPage()
    {
        Fixture f;
        // Delivered before start-up has run, as when a link launches the program: the receiver
        // keeps it until start-up takes it.
        f.links.deliver(QStringLiteral("tesmo://authorize?client_id=app&redirect_uri=x%3A%2F%2Fcb"
                                       "&state=s&code_challenge=c&code_challenge_method=S256"));
        auto app = f.start();
        QCOMPARE(app->root().page()->property("authorizationPending"), QVariant(true));
        // Brought forward once more for the link.
        QCOMPARE(f.window.calls,
                 (QStringList{"prepare", "show", "focus", "preventClose on", "show", "focus"}));
    }

    void storeFailureStopsStartUp()
    {
        Fixture f;
        f.store.failWith = QStringLiteral("keychain locked");
        QVERIFY_THROWS_EXCEPTION(
            StoreError, run(startUp(f.platform, f.engine, f.lazyWindow, f.server.baseUrl())));
        // The tray is set up after the store reads, so its empty list shows that start-up ended at
        // the failing read.
        QVERIFY(f.tray.calls.isEmpty());
        QVERIFY(!f.findView("RootView"));
    }

    void endOfRunReleasesTheWindow()
    {
        Fixture f;
        auto app = f.start();
        // A QPointer turns null when its item is destroyed, which shows that the view goes with
        // the Application.
        QPointer<QQuickItem> view = app->view();
        QVERIFY(view);
        app.reset();
        QVERIFY(view.isNull());
        QVERIFY(!f.findView("SignInPage"));
        // Nothing listens to the links any more.
        QVERIFY(f.links.subscribe([](const QUrl &) {}));
    }
};

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included below.
QTEST_MAIN(StartUpTest)
#include "tst_startup.moc"
