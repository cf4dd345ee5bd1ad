#pragma once

#include "authorization_request.h"
#include "lifecycle.h"
#include "link_receiver.h"
#include "session.h"
#include "url_opener.h"
#include "wake_monitor.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tesmo {

class ApiClient;

// The options of VarnelApp::scheduleRenewalCheck.
struct RenewalCheck
{
    // None: wait for the next local date.
    std::optional<std::chrono::milliseconds> after = std::nullopt;
    // Renew at once when today's renewal is due.
    bool immediate = false;
};

// The root controller: owns the service client, renews the tokens once per
// local day, takes authorization links and decides which screen fills the
// window.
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

    static constexpr std::chrono::minutes retryDelay{15};

    VarnelApp(Session &session, LinkReceiver &links, UrlOpener &opener, Clipboard &clipboard,
              Lifecycle &lifecycle, WakeMonitor &wake, QUrl serviceUrl, QObject *parent = nullptr);
    ~VarnelApp() override;

    // Listens to the lifecycle, the session and the links, then checks the
    // renewal at once.
    void start();

    ApiClient &api();
    Screen screen() const { return m_screen; }
    QObject *page() const { return m_page; }
    const std::optional<AuthorizationRequest> &pendingRequest() const { return m_pendingRequest; }

    // The delay of the pending renewal check, none when no check is pending.
    std::optional<std::chrono::milliseconds> renewalDelay() const;
    // Runs the pending renewal check now, as its timer would; false when none
    // is pending. For tests, which cannot wait for midnight.
    bool fireRenewalTimer();

    // The time from now to the first instant of the next local date in zone:
    // its midnight, or the end of a daylight-saving jump (or of a skipped day)
    // where that midnight does not exist. Always more than zero.
    static std::chrono::milliseconds
    untilNextLocalDate(const QDateTime &now, const QTimeZone &zone = QTimeZone::systemTimeZone());

    void scheduleRenewalCheck(RenewalCheck check = {});
    QCoro::Task<> renewSession();

    void finishAuthorization();
    void cancelPendingAuthorization();

Q_SIGNALS:
    void pageChanged();

private:
    void sessionChanged();
    void handleAuthorizationLink(const QUrl &uri);
    void rebuild();

    struct PageKey
    {
        Screen screen = Screen::SignIn;
        bool authorizationPending = false;
        quint64 request = 0;
        bool operator==(const PageKey &) const = default;
    };
    QObject *createPage(const PageKey &key);
    std::function<void()> cancelAction(bool authorizationPending);
    // The consent and quick account pages' onFinished: a page whose request
    // was replaced meanwhile must not drop the new one.
    std::function<void()> finishAction(quint64 request);

    Session &m_session;
    LinkReceiver &m_links;
    UrlOpener &m_opener;
    Clipboard &m_clipboard;
    Lifecycle &m_lifecycle;
    WakeMonitor &m_wake;
    QUrl m_serviceUrl;
    std::unique_ptr<ApiClient> m_api;

    QTimer m_renewalTimer;
    bool m_renewing = false;
    bool m_subscribed = false;
    bool m_tornDown = false;

    std::optional<AuthorizationRequest> m_pendingRequest;
    // Counts received requests: a new request means a new page, also when it
    // equals the one before.
    quint64 m_requestSerial = 0;

    Screen m_screen = Screen::SignIn;
    std::optional<PageKey> m_pageKey;
    QObject *m_page = nullptr;
    QList<QPointer<QObject>> m_retiredPages;
};

} // namespace tesmo
