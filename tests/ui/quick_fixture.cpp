/*
 * Builds controllers for the QML tests over a loopback HTTP server, one Backend for each
 * controller asked for. A page method makes the Backend, starts its server, sets the routes,
 * creates the client or root controller on the server's address, and then moves the Backend into
 * m_backends, where it stays as long as the fixture. The server has to listen before its address
 * is read, since the port is chosen then. Calls such as deliverLink() and requestCount() act on
 * the last Backend, so they follow the newest controller. The accessibility check at the end works
 * on a window instead and needs no Backend.
 */
#include "quick_fixture.h"

#include "api/api_client.h"
#include "app/varnel_app.h"
#include "consent/consent_page_controller.h"
#include "fake_platform.h"
#include "home/home_controller.h"
#include "inbox/inbox_controller.h"
#include "inbox/notification_service.h"
#include "manual_timers.h"
#include "platform/wake_monitor.h"
#include "quick_account/quick_account_page_controller.h"
#include "session/session.h"
#include "signin/sign_in_page_controller.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>

using namespace tesmo;
using tesmo::test::Answer;

// Members are built from top to bottom and destroyed from bottom to top. A controller keeps
// working with what it was handed, so anything passed to page, home or root has to be declared
// above it.
struct QuickFixture::Backend
{
    explicit Backend(bool manualTimers) : manualTimers(manualTimers) {}

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    // Stands before inUse, whose initializer reads it.
    bool manualTimers;
    ManualTimers timers;
    // Session and the controllers all take their timers from here, so one flag decides whether
    // waits run by themselves or only when fired. It has to precede session, which is built with
    // it.
    const Timers &inUse = manualTimers ? static_cast<const Timers &>(timers) : Timers::system();
    Session session{store, preferences, Clock::system(), inUse};
    test::TestHttpServer server;
    std::unique_ptr<ApiClient> client;
    QuickFixture::Opener opener;
    QuickFixture::NoClipboard clipboard;
    std::unique_ptr<QObject> page;
    fakes::FakeClipboard homeClipboard;
    WakeMonitor wake;
    fakes::FakeWindowManager window;
    NotificationService notifications{Clock::system()};
    std::unique_ptr<HomeController> home;
    LinkReceiver links;
    Lifecycle lifecycle;
    // Last: it goes first, with its pages.
    std::unique_ptr<VarnelApp> root;
};

QuickFixture::QuickFixture(QObject *parent) : QObject(parent) {}

QuickFixture::~QuickFixture() = default;

SignInPageController *QuickFixture::signInPage(bool authorizationPending,
                                               const QString &errorMessage)
{
    auto backend = std::make_unique<Backend>(false);
    if (!backend->server.listen())
        qFatal("test server cannot listen");
    // A held answer keeps the login pending. With a message such as "Wrong password" both calls
    // get a 401 with {"error":{"message":"Wrong password"}}.
    const Answer answer =
        errorMessage.isEmpty()
            ? Answer::hold()
            : Answer::json(401,
                           QJsonObject{{QStringLiteral("error"),
                                        QJsonObject{{QStringLiteral("message"), errorMessage}}}});
    backend->server.route("POST", "/api/v1/auth/login", answer);
    backend->server.route("POST", "/api/v1/auth/register", answer);
    backend->client =
        std::make_unique<ApiClient>(backend->session, backend->inUse, backend->server.baseUrl());
    // Stays an empty function when no authorization is pending, so only a pending page can raise
    // cancelCount.
    std::function<void()> onCancel;
    if (authorizationPending)
        onCancel = [this] {
            ++m_cancelCount;
            Q_EMIT cancelCountChanged();
        };
    auto page = std::make_unique<SignInPageController>(
        *backend->client,
        authorizationPending ? SignInPageController::Authorization::Pending
                             : SignInPageController::Authorization::None,
        std::move(onCancel));
    return keep(std::move(backend), std::move(page));
}

// Ties the page's life to its Backend and returns a plain pointer for QML. The template can live
// here because it is used in this file alone.
template <typename Page>
Page *QuickFixture::keep(std::unique_ptr<Backend> backend, std::unique_ptr<Page> page)
{
    Page *raw = page.get();
    // An object without a parent that an invokable returns would otherwise belong to the QML
    // engine, whose garbage collector could delete it while the Backend still owns it.
    QQmlEngine::setObjectOwnership(raw, QQmlEngine::CppOwnership);
    backend->page = std::move(page);
    // Moving the pointer leaves the Backend itself in place, so the references the page took from
    // it stay good.
    m_backends.push_back(std::move(backend));
    return raw;
}

std::unique_ptr<QuickFixture::Backend> QuickFixture::authorizationBackend(const QString &guard)
{
    // A closed guard's timer never fires; an open one fires once it starts.
    const bool manual = guard == QLatin1String("closed") || guard == QLatin1String("open");
    auto backend = std::make_unique<Backend>(manual);
    if (!backend->server.listen())
        qFatal("test server cannot listen");
    backend->server.route(
        "GET", "/oauth/v1/applications/shop",
        Answer::json(200, QByteArray(R"({"data":{"name":"小店","description":"买东西"}})")));
    backend->server.route("GET", "/api/v1/me",
                          Answer::json(200, QByteArray(R"({"data":{"account":"1234567890"}})")));
    // Both approvals hang until a test looks at the page. quickAccountPage() puts an answer in
    // place of the second one when it is asked for an approved page.
    backend->server.route("POST", "/api/v1/oauth/authorize", Answer::hold());
    backend->server.route("POST", "/oauth/v1/quick-account", Answer::hold());
    backend->client =
        std::make_unique<ApiClient>(backend->session, backend->inUse, backend->server.baseUrl());
    return backend;
}

namespace {
const QString requestLink =
    QStringLiteral("tesmo://authorize?client_id=shop&redirect_uri=clientapp%3A%2F%2Fcb&state=s1"
                   "&code_challenge=abc&code_challenge_method=S256");
}

namespace {
// Fires the guard's delay at every change of the page, because the wait may begin at any of them.
// The page is also the context object, so the connection ends with it, before the timers go.
template <typename Page> void openGuardOnceShown(Page &page, const ManualTimers &timers)
{
    QObject::connect(&page, &Page::changed, &page,
                     [&timers] { timers.fire(ActivationGuard::delay); });
}
} // namespace

// Consent pages, quick account pages and their tests share this one counter. The callback holds
// the bare fixture pointer and must not outlive it; the pages that get it are owned through
// m_backends.
std::function<void()> QuickFixture::finishAction()
{
    return [this] {
        ++m_finishCount;
        Q_EMIT finishCountChanged();
    };
}

ConsentPageController *QuickFixture::consentPage(const QString &guard, bool keepsAddress)
{
    auto backend = authorizationBackend(guard);
    backend->opener.accept = !keepsAddress;
    // The parsed request is dereferenced without a check, so requestLink has to remain a valid
    // authorization request.
    auto page = std::make_unique<ConsentPageController>(
        *backend->client, *AuthorizationRequest::tryParse(QUrl(requestLink)), finishAction(),
        backend->opener, backend->clipboard, backend->inUse);
    // Connected before load(), so that no change made while loading is missed.
    if (guard == QLatin1String("open"))
        openGuardOnceShown(*page, backend->timers);
    page->load();
    return keep(std::move(backend), std::move(page));
}

QuickAccountPageController *QuickFixture::quickAccountPage(const QString &guard, bool approved)
{
    auto backend = authorizationBackend(guard);
    if (approved) {
        backend->opener.accept = false;
        // Routes are keyed by method and path, so this one takes the place of the held answer for
        // the same call.
        backend->server.route(
            "POST", "/oauth/v1/quick-account",
            Answer::json(
                201,
                QByteArray(
                    R"({"data":{"redirect_to":"clientapp://cb?code=x","account":"5604918237"}})")));
    }
    auto page = std::make_unique<QuickAccountPageController>(
        *backend->client,
        *AuthorizationRequest::tryParse(
            QUrl(requestLink + QStringLiteral("&mode=quick_create&username=alice"))),
        finishAction(), backend->opener, backend->clipboard, backend->inUse);
    if (guard == QLatin1String("open"))
        openGuardOnceShown(*page, backend->timers);
    page->load();
    return keep(std::move(backend), std::move(page));
}

// The Backend is already the newest one on return, which lets the caller deliver links or change
// its state before calling start().
VarnelApp *QuickFixture::signedInRoot(std::unique_ptr<Backend> backend)
{
    // Runs the save to its end first, so the root controller is made over a session that already
    // has its token pair.
    test::run(backend->session.save(QStringLiteral("access"), QStringLiteral("refresh")));
    backend->root = std::make_unique<VarnelApp>(backend->session, Clock::system(), backend->inUse,
                                                backend->links, backend->opener, backend->clipboard,
                                                backend->lifecycle, backend->wake, backend->window,
                                                backend->notifications, backend->server.baseUrl());
    VarnelApp *app = backend->root.get();
    QQmlEngine::setObjectOwnership(app, QQmlEngine::CppOwnership);
    m_backends.push_back(std::move(backend));
    return app;
}

VarnelApp *QuickFixture::rootApp(const QString &state, const QString &guard)
{
    // Has to come before deliverLink(), which stops the test run when the newest Backend has no
    // root.
    VarnelApp *app = signedInRoot(authorizationBackend(guard));
    // Kept until the start subscribes: the home screen never shows.
    deliverLink(state);
    app->start();
    return app;
}

bool QuickFixture::fireGuard()
{
    if (m_backends.empty() || !m_backends.back()->root)
        qFatal("no root controller");
    // Reaches only waits made on manual timers. With a guard such as "real" the controllers use
    // the system's timers, and none of their waits are found here.
    return m_backends.back()->timers.fire(ActivationGuard::delay);
}

void QuickFixture::deliverLink(const QString &state)
{
    if (m_backends.empty() || !m_backends.back()->root)
        qFatal("no root controller");
    QString link = requestLink;
    // Works on a copy, so requestLink keeps s1 for the next call. A state of "s2" gives
    // "&state=s2&code_challenge=abc". The value goes in unescaped and has to be fit for a URL
    // already.
    link.replace(QStringLiteral("state=s1"), QStringLiteral("state=") + state);
    m_backends.back()->links.deliver(link);
}

int QuickFixture::requestCount(const QString &path) const
{
    // Counts requests of any method, and gives 0 rather than stopping when no page has been made.
    return m_backends.empty() ? 0 : int(m_backends.back()->server.requests(path.toUtf8()).size());
}

void QuickFixture::serveInbox(test::TestHttpServer &server, const QString &scenario)
{
    // Titles are decoded as UTF-8 because they hold Chinese text. An unread message has a null
    // read_at, a read one a fixed time.
    const auto message = [](const char *id, const char *title, bool unread) {
        return QJsonObject{
            {QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("title"), QString::fromUtf8(title)},
            {QStringLiteral("body"), QStringLiteral("正文")},
            {QStringLiteral("source_name"), QStringLiteral("CI")},
            {QStringLiteral("level"), QStringLiteral("warning")},
            {QStringLiteral("read_at"),
             unread ? QJsonValue() : QJsonValue(QStringLiteral("2024-03-07T09:05:00"))}};
    };
    QJsonArray items;
    // Any other scenario leaves the list empty, "failing" included.
    if (scenario == QLatin1String("loaded"))
        items = {message("m1", "部署完成", true), message("m2", "周报", false)};
    // Of the two loaded messages only m1 is unread, so the page reports total 2 and unread_total
    // 1; an empty list reports 0 for both. Keep this in step with the items above.
    const int unread = items.isEmpty() ? 0 : 1;
    const QJsonObject page{
        {QStringLiteral("data"), items},
        {QStringLiteral("meta"), QJsonObject{{QStringLiteral("page"), 1},
                                             {QStringLiteral("total"), int(items.size())},
                                             {QStringLiteral("all_total"), int(items.size())},
                                             {QStringLiteral("unread_total"), unread}}}};
    // Only the account call breaks, by a connection closed without an answer. The message routes
    // below answer in every scenario.
    if (scenario == QLatin1String("failing"))
        server.route("GET", "/api/v1/me", Answer::close());
    else
        server.route(
            "GET", "/api/v1/me",
            Answer::json(200, R"({"data":{"account":"8052931746","display_name":"Ann"}})"));
    server.route("GET", "/api/v1/messages", Answer::json(200, page));
    // Sends the head and then stays silent, so no event arrives unless a test sends one through
    // the exchange.
    server.route("GET", "/api/v1/messages/stream", Answer::stream());
    // These answers are fixed and do not touch the list: a later load still returns m1 as unread,
    // and both messages even after a delete.
    server.route("POST", "/api/v1/messages/m1/read", Answer::json(200, R"({"data":{}})"));
    server.route("DELETE", "/api/v1/messages/m1", Answer::json(200, R"({"data":{}})"));
    server.route("DELETE", "/api/v1/messages/m2", Answer::json(200, R"({"data":{}})"));
}

HomeController *QuickFixture::homePage(const QString &scenario)
{
    auto backend = std::make_unique<Backend>(false);
    if (!backend->server.listen())
        qFatal("test server cannot listen");
    serveInbox(backend->server, scenario);
    backend->client =
        std::make_unique<ApiClient>(backend->session, backend->inUse, backend->server.baseUrl());
    // The tokens have to be in the session before the inbox starts its first load.
    test::run(backend->session.save(QStringLiteral("access"), QStringLiteral("refresh")));
    auto *inbox = new InboxController(*backend->client, backend->session, backend->notifications,
                                      backend->wake, Clock::system(), backend->inUse);
    backend->home =
        std::make_unique<HomeController>(*backend->client, backend->homeClipboard, inbox);
    auto *home = backend->home.get();
    QQmlEngine::setObjectOwnership(home, QQmlEngine::CppOwnership);
    inbox->start();
    m_backends.push_back(std::move(backend));
    return home;
}

VarnelApp *QuickFixture::signedInRootApp()
{
    // Manual timers keep retries and deadlines from running by themselves; failSavingForGood()
    // depends on them.
    auto backend = std::make_unique<Backend>(true);
    if (!backend->server.listen())
        qFatal("test server cannot listen");
    serveInbox(backend->server, QStringLiteral("loaded"));
    // Set before the Backend is moved away and before start(), so the controller finds its window
    // shown from the beginning.
    backend->window.visible = true;
    VarnelApp *app = signedInRoot(std::move(backend));
    app->start();
    return app;
}

// Needs a Backend on manual timers, as signedInRootApp() makes: with the system's timers,
// created() would have no first entry.
void QuickFixture::failSavingForGood()
{
    if (m_backends.empty() || !m_backends.back()->root)
        qFatal("no root controller");
    Backend &backend = *m_backends.back();
    backend.store.failWith = QStringLiteral("keyring gone");
    test::run(backend.session.save(QStringLiteral("access2"), QStringLiteral("refresh2")));
    // The session's retry timer is the first made; the stream's deadline
    // may wait as long.
    ManualTimers::Timer *retry = backend.timers.created().constFirst();
    // The save above was the first failed write, so the count starts at 1. With a limit of 3 the
    // timer would fire twice, making three writes. It is fired through its pointer, since firing
    // by delay could hit another timer.
    for (int write = 1; write < Session::lastingFailureWrites; ++write)
        retry->fire();
}

int QuickFixture::requestCount(const QString &method, const QString &path) const
{
    if (m_backends.empty())
        return 0;
    int count = 0;
    // The method is compared exactly, so it has to be given in capitals, as in "POST".
    for (const auto &request : m_backends.back()->server.requests(path.toUtf8()))
        count += request.method == method.toUtf8() ? 1 : 0;
    return count;
}

namespace {

// Covers characters such as the zero-width space and the soft hyphen, which take part in a string
// without being seen.
bool isFormatCharacter(QChar c)
{
    return c.category() == QChar::Other_Format;
}

QString withoutFormatCharacters(QString text)
{
    text.removeIf(isFormatCharacter);
    return text;
}

// Walks the tree depth first and adds to the caller's list. An invisible node ends its branch, so
// nothing below it is checked. A null child is caught by the same test.
void collectFaults(QAccessibleInterface *node, QStringList &faults)
{
    if (!node || !node->isValid() || node->state().invisible)
        return;
    const QObject *object = node->object();
    const bool isText = object && object->inherits("QQuickText");
    const bool isButton = object && object->inherits("QQuickAbstractButton");
    // Stays empty for other kinds of node, which skips the comparison with the visible text for
    // them.
    const QString text = isText || isButton ? object->property("text").toString() : QString();
    // A text or button without a name of its own is read by its text.
    QString name = node->text(QAccessible::Name);
    if (name.isEmpty())
        name = text;
    // Names the control in the report by its objectName, else its class, else "?".
    const QString where = object ? (object->objectName().isEmpty()
                                        ? QString::fromLatin1(object->metaObject()->className())
                                        : object->objectName())
                                 : QStringLiteral("?");
    if (std::any_of(name.cbegin(), name.cend(), isFormatCharacter))
        faults << QStringLiteral("%1: invisible characters in \"%2\"").arg(where, name);
    // A text reads as it shows; a button may say more than its label
    // ("删除 部署完成"), never something else.
    // A hyphen that never ends a line is still a hyphen.
    const QString shown = withoutFormatCharacters(text).replace(QChar(u'\u2011'), u'-');
    // A button showing "删除" may be named "删除 部署完成" but not "移除", while a text has to match in
    // full. A control without visible text, such as one with only an icon, is not compared.
    if (!shown.isEmpty() && (isText ? name != shown : !name.startsWith(shown)))
        faults << QStringLiteral("%1: reads \"%2\", shows \"%3\"").arg(where, name, shown);
    for (int i = 0; i < node->childCount(); ++i)
        collectFaults(node->child(i), faults);
}

} // namespace

void QuickFixture::setAccessibilityActive(bool active)
{
    QAccessible::setActive(active);
}

QStringList QuickFixture::accessibilityFaults(QQuickItem *item) const
{
    QStringList faults;
    // Starts at the window, so faults outside the item are listed too. An item that is null or in
    // no window gives an empty list, the same as no faults, so call this once the item is shown.
    if (item && item->window())
        collectFaults(QAccessible::queryAccessibleInterface(item->window()), faults);
    return faults;
}
