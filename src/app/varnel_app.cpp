/*
 * Decides which page controller the view shows from two inputs: whether the session is signed in,
 * and an authorization request brought by a link. Changes to either go through rebuild(), which
 * derives a page key, compares it with the current one, and then keeps, updates or replaces the
 * page. Pages and the daily renewal share one API client, made on demand. start() has to follow
 * construction, since it makes the connections and the first page.
 */
#include "app/varnel_app.h"

#include "api/api_client.h"
#include "app/desktop_window.h"
#include "consent/consent_page_controller.h"
#include "home/home_controller.h"
#include "inbox/inbox_controller.h"
#include "inbox/notification_service.h"
#include "quick_account/quick_account_page_controller.h"
#include "signin/sign_in_page_controller.h"

namespace tesmo {

namespace {

SignInPageController::Authorization authorizationOf(bool pending)
{
    return pending ? SignInPageController::Authorization::Pending
                   : SignInPageController::Authorization::None;
}

} // namespace

// The renewal's callback calls api() only when a refresh runs, so construction does not yet make
// the client.
VarnelApp::VarnelApp(Session &session, const Clock &clock, const Timers &timers,
                     LinkReceiver &links, UrlOpener &opener, Clipboard &clipboard,
                     Lifecycle &lifecycle, WakeMonitor &wake, WindowManager &window,
                     NotificationService &notifications, QUrl serviceUrl, QObject *parent)
    : QObject(parent), m_session(session), m_clock(clock), m_timers(timers), m_links(links),
      m_opener(opener), m_clipboard(clipboard), m_lifecycle(lifecycle), m_wake(wake),
      m_window(window), m_notifications(notifications), m_serviceUrl(std::move(serviceUrl)),
      m_renewal(session, clock, timers, [this] { return api().refresh(); })
{}

VarnelApp::~VarnelApp()
{
    // Set before anything is torn down: a link or a finishing page that calls in from here on
    // returns before it can build a new page.
    m_tornDown = true;
    m_renewal.stop();
    if (m_subscribed)
        m_links.unsubscribe();
    disconnect(&m_session, nullptr, this, nullptr);
    disconnect(&m_lifecycle, nullptr, this, nullptr);
    disconnect(&m_wake, nullptr, this, nullptr);

    // Pages use the client: they go before it does.
    delete page();
    m_page = {};
    // Retired pages whose deferred deletion has not run yet still refer to the client. Those
    // already deleted read as null here, and deleting null does nothing.
    for (const QPointer<QObject> &page : std::as_const(m_retiredPages))
        delete page.data();
    m_api.reset();
}

void VarnelApp::start()
{
    connect(&m_lifecycle, &Lifecycle::resumed, this, [this] {
        m_renewal.check({.immediate = true});
        tellSaveFailure();
    });
    // The renewal's timer stops in sleep and ignores a set clock or a new
    // zone: the day is counted again from the wall clock.
    connect(&m_wake, &WakeMonitor::woke, this, [this] { m_renewal.check({.immediate = true}); });
    connect(&m_wake, &WakeMonitor::clockChanged, this,
            [this] { m_renewal.check({.immediate = true}); });
    connect(&m_session, &Session::changed, this, &VarnelApp::sessionChanged);
    // A renewal put off for the keychain goes ahead once it is back.
    connect(&m_session, &Session::storeAvailabilityChanged, this,
            [this] { m_renewal.check({.immediate = true}); });
    connect(&m_session, &Session::saveFailed, this, [this](Session::SaveFailure failure) {
        // Kept until a page has shown it, so a failure while the window is hidden is tried again
        // on resume and after a page change. A newer failure replaces an untold one.
        m_untoldSaveFailure = failure;
        tellSaveFailure();
    });
    QPointer<VarnelApp> self(this);
    m_subscribed = m_links.subscribe([self](const QUrl &uri) {
        if (self)
            self->handleAuthorizationLink(uri);
    });
    // Does nothing while signed out; sessionChanged() asks again.
    m_renewal.check({.immediate = true});
    rebuild();
}

// Once made, the client is not replaced before the destructor, so the references given to pages
// stay valid as long as the pages do.
ApiClient &VarnelApp::api()
{
    if (!m_api)
        m_api = std::make_unique<ApiClient>(m_session, m_timers, m_serviceUrl);
    return *m_api;
}

void VarnelApp::sessionChanged()
{
    // Signed out: nothing of the account stays on the desktop or in the
    // ledger of what was announced.
    if (!m_session.isSignedIn())
        m_notifications.endRun();
    m_renewal.check({.immediate = true});
    rebuild();
}

void VarnelApp::tellSaveFailure()
{
    if (!m_untoldSaveFailure)
        return;
    // Written meanwhile, or signed out: there is nothing left to tell.
    if (!m_session.hasUnsavedPair()) {
        m_untoldSaveFailure.reset();
        return;
    }
    // A hidden window holds no view to show it.
    if (!m_window.isVisible())
        return;
    const QString text = *m_untoldSaveFailure == Session::SaveFailure::Keychain
                             ? tr("无法保存登录状态，下次启动需要重新登录")
                             : tr("无法删除旧版本保存的登录信息");
    // Without a page the visit yields false and the failure stays stored; rebuild() tries again
    // once it has made one.
    const bool told = std::visit(
        [&text](auto page) {
            if constexpr (std::is_same_v<decltype(page), std::monostate>) {
                return false;
            } else {
                // Every page's notices are its controller's signal.
                Q_EMIT page->notice(text, NoticeKind::Error);
                return true;
            }
        },
        m_page);
    if (told)
        m_untoldSaveFailure.reset();
}

void VarnelApp::handleAuthorizationLink(const QUrl &uri)
{
    auto request = AuthorizationRequest::tryParse(uri);
    if (!request || m_tornDown)
        return;
    // A newer request replaces one still waiting. A link that does not parse has already returned,
    // leaving the current request and page alone.
    m_pendingRequest = std::move(request);
    ++m_requestSerial;
    rebuild();
    DesktopWindow::show(m_window);
}

void VarnelApp::finishAuthorization()
{
    if (m_tornDown)
        return;
    m_pendingRequest.reset();
    rebuild();
}

// With the request gone and nobody signed in, rebuild() keeps the same sign-in controller and only
// sets its authorization back to None.
void VarnelApp::cancelPendingAuthorization()
{
    finishAuthorization();
}

void VarnelApp::rebuild()
{
    const bool signedIn = m_session.isSignedIn();
    const bool pending = m_pendingRequest.has_value();
    PageKey key;
    // A quick-create request gets its screen whether or not someone is signed in. Other requests
    // wait on the sign-in page and move to consent once there is a session.
    if (pending && m_pendingRequest->isQuickCreate())
        key.screen = Screen::QuickAccount;
    else if (!pending && signedIn)
        key.screen = Screen::Home;
    else if (pending && signedIn)
        key.screen = Screen::Consent;
    else
        key = {.screen = Screen::SignIn, .authorizationPending = pending};

    // The serial makes a second link of the same kind a different page: with request 1 on the
    // consent screen, a new link gives key 2 and a fresh controller.
    if (key.screen == Screen::Consent || key.screen == Screen::QuickAccount)
        key.request = m_requestSerial;

    // An equal key is not enough: before the first page exists there is nothing to keep.
    if (m_pageKey == key && page())
        return;
    // The sign-in page has no identity of its own: it stays, with what the
    // user typed, while a request starts or stops waiting for the sign-in.
    if (auto *const *signIn = std::get_if<SignInPageController *>(&m_page);
        signIn && *signIn && key.screen == Screen::SignIn) {
        (*signIn)->setAuthorization(authorizationOf(key.authorizationPending),
                                    cancelAction(key.authorizationPending));
        m_pageKey = key;
        return;
    }

    QObject *previous = page();
    m_page = createPage(key);
    m_pageKey = key;
    m_screen = key.screen;
    // Emitted once page, key and screen all agree, so handlers read the new state. The stored
    // failure is told afterwards, when the view has had its chance to follow the new controller.
    Q_EMIT pageChanged();
    tellSaveFailure();
    if (previous) {
        // The view may still hold it until it has followed pageChanged.
        m_retiredPages.removeAll(nullptr);
        // Remembered so that the destructor can delete it ahead of the client if the event loop
        // has not done so.
        m_retiredPages.append(previous);
        previous->deleteLater();
    }
}

std::function<void()> VarnelApp::cancelAction(bool authorizationPending)
{
    if (!authorizationPending)
        return {};
    QPointer<VarnelApp> self(this);
    return [self] {
        if (self)
            self->cancelPendingAuthorization();
    };
}

// Ties the action to one request: if page 1 finishes after link 2 has arrived, 1 no longer equals
// the current serial and the newer request is left pending.
std::function<void()> VarnelApp::finishAction(quint64 request)
{
    QPointer<VarnelApp> self(this);
    return [self, request] {
        if (self && self->m_requestSerial == request)
            self->finishAuthorization();
    };
}

QObject *VarnelApp::page() const
{
    return std::visit(
        [](auto page) -> QObject * {
            if constexpr (std::is_same_v<decltype(page), std::monostate>)
                return nullptr;
            else
                return page;
        },
        m_page);
}

// The controllers are created without a parent, so rebuild() and the destructor are what delete
// them. The consent and quick-account cases dereference the pending request, which holds because
// rebuild() picks those screens only while one is set.
VarnelApp::Page VarnelApp::createPage(const PageKey &key)
{
    switch (key.screen) {
    case Screen::Home: {
        auto *inbox =
            new InboxController(api(), m_session, m_notifications, m_wake, m_clock, m_timers);
        auto *page = new HomeController(api(), m_clipboard, inbox);
        inbox->start();
        return page;
    }
    case Screen::SignIn:
        return new SignInPageController(api(), authorizationOf(key.authorizationPending),
                                        cancelAction(key.authorizationPending));
    case Screen::Consent: {
        auto *page = new ConsentPageController(api(), *m_pendingRequest, finishAction(key.request),
                                               m_opener, m_clipboard, m_timers);
        page->load();
        return page;
    }
    case Screen::QuickAccount: {
        auto *page = new QuickAccountPageController(
            api(), *m_pendingRequest, finishAction(key.request), m_opener, m_clipboard, m_timers);
        page->load();
        return page;
    }
    }
    return {};
}

} // namespace tesmo
