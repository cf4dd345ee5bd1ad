#pragma once

#include "app/daily_renewal.h"
#include "authorization/authorization_request.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"
#include "platform/link_receiver.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "platform/wake_monitor.h"
#include "platform/window_manager.h"
#include "session/session.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tesmo {

class ApiClient;
class ConsentPageController;
class HomeController;
class NotificationService;
class QuickAccountPageController;
class SignInPageController;

// The root controller: owns the service client and the daily renewal, takes
// authorization links and decides which screen fills the window.
class VarnelApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by start-up")
    Q_PROPERTY(Screen screen READ screen NOTIFY pageChanged)
    Q_PROPERTY(QObject *page READ page NOTIFY pageChanged)

public:
    enum class Screen
    {
        SignIn,
        Home,
        Consent,
        QuickAccount
    };
    Q_ENUM(Screen)

    VarnelApp(Session &session, const Clock &clock, const Timers &timers, LinkReceiver &links,
              UrlOpener &opener, Clipboard &clipboard, Lifecycle &lifecycle, WakeMonitor &wake,
              WindowManager &window, NotificationService &notifications, QUrl serviceUrl,
              QObject *parent = nullptr);
    ~VarnelApp() override;

    // Listens to the lifecycle, the session and the links, then checks the
    // renewal at once.
    void start();

    ApiClient &api();
    Screen screen() const { return m_screen; }
    // The controller of the screen shown, as the views take it.
    QObject *page() const;

    void finishAuthorization();
    void cancelPendingAuthorization();

Q_SIGNALS:
    void pageChanged();

private:
    void sessionChanged();
    // Shows a lasting save failure once, on the page shown, when the window
    // is.
    void tellSaveFailure();
    void handleAuthorizationLink(const QUrl &uri);
    void rebuild();

    struct PageKey
    {
        Screen screen = Screen::SignIn;
        bool authorizationPending = false;
        quint64 request = 0;
        bool operator==(const PageKey &) const = default;
    };
    // One controller per screen, each under its own type.
    using Page = std::variant<std::monostate, SignInPageController *, HomeController *,
                              ConsentPageController *, QuickAccountPageController *>;
    Page createPage(const PageKey &key);
    std::function<void()> cancelAction(bool authorizationPending);
    // The consent and quick account pages' onFinished: a page whose request
    // was replaced meanwhile must not drop the new one.
    std::function<void()> finishAction(quint64 request);

    Session &m_session;
    const Clock &m_clock;
    const Timers &m_timers;
    LinkReceiver &m_links;
    UrlOpener &m_opener;
    Clipboard &m_clipboard;
    Lifecycle &m_lifecycle;
    WakeMonitor &m_wake;
    WindowManager &m_window;
    NotificationService &m_notifications;
    QUrl m_serviceUrl;
    std::unique_ptr<ApiClient> m_api;

    DailyRenewal m_renewal;
    bool m_subscribed = false;
    bool m_tornDown = false;

    std::optional<AuthorizationRequest> m_pendingRequest;
    // Counts received requests: a new request means a new page, also when it
    // equals the one before.
    quint64 m_requestSerial = 0;

    // A lasting save failure not shown yet.
    std::optional<Session::SaveFailure> m_untoldSaveFailure;

    Screen m_screen = Screen::SignIn;
    std::optional<PageKey> m_pageKey;
    Page m_page;
    QList<QPointer<QObject>> m_retiredPages;
};

} // namespace tesmo
