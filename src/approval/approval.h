#pragma once

#include "api/records.h"
#include "approval/activation_guard.h"
#include "authorization/authorization_request.h"
#include "common/notice_kind.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tesmo {

class ApiClient;
class Clipboard;
class Timers;
class UrlOpener;

// What the consent and quick account pages share for one authorization
// request: the application's record they load, the busy state while the
// service answers, the way back to the application, the return address kept
// for copying when the system opens none, and the activation guard. A page
// keeps only what is its own and shows these through its properties.
class Approval : public QObject
{
    Q_OBJECT

public:
    // What happens when the system opens no return address.
    enum class Unopened
    {
        Keep,  // kept for copying; the page stays
        Finish // the page ends all the same
    };

    Approval(ApiClient &client, AuthorizationRequest request, std::function<void()> onFinished,
             UrlOpener &opener, Clipboard &clipboard, const Timers &timers,
             QObject *parent = nullptr);

    const AuthorizationRequest &request() const { return m_request; }

    // The load runs once: false when it has begun before.
    bool beginLoad();
    QCoro::Task<ClientApplication> fetchApplication();
    // The record came: the actions show, closed for the guard's delay.
    void loaded(ClientApplication application);
    void loadFailed(QString errorMessage = {});
    const std::optional<ClientApplication> &application() const { return m_application; }
    bool hasFailed() const { return m_failed; }
    const QString &errorMessage() const { return m_errorMessage; }
    QString applicationName() const;
    QString description() const;

    bool busy() const { return m_busy; }
    // Whether the approving action counts yet (see ActivationGuard).
    bool actionsReady() const { return m_guard.isOpen(); }
    // Whether the page's actions are on screen: the guard counts from the
    // first frame that shows them, again after each hiding.
    void setActionsOnScreen(bool onScreen);

    // The user's approval: busy while `issue` gets the address to return
    // with, then back to the application with it, even when the page is gone
    // by then. A failure is told in a notice and ends the busy state.
    QCoro::Task<> approve(QCoro::Task<QUrl> issue);
    // The user's refusal: back to the application with the error address.
    // A page that ends either way stays busy until it goes.
    QCoro::Task<> refuse(Unopened unopened);

    // The return address offered for copying, if any.
    const std::optional<QUrl> &keptAddress() const { return m_kept; }
    void keep(const QUrl &address);
    void copyKeptAddress();
    // "返回Tesmo" and "完成": ends the request, opening nothing.
    void finish();

Q_SIGNALS:
    void changed();
    void notice(const QString &message, tesmo::NoticeKind kind);

private:
    void setBusy(bool busy);
    // Takes nothing from the page across the wait, so a page replaced while
    // the service was answering still delivers the code issued for the
    // user's approval. True when the system opened the address.
    static QCoro::Task<bool> returnToApplication(QPointer<Approval> self, UrlOpener &opener,
                                                 std::function<void()> onFinished, QUrl address,
                                                 Unopened unopened);

    ApiClient &m_client;
    const AuthorizationRequest m_request;
    const std::function<void()> m_onFinished;
    UrlOpener &m_opener;
    Clipboard &m_clipboard;

    bool m_loadStarted = false;
    std::optional<ClientApplication> m_application;
    bool m_failed = false;
    QString m_errorMessage;
    bool m_busy = false;
    std::optional<QUrl> m_kept;

    ActivationGuard m_guard;
};

} // namespace tesmo
