#pragma once

#include "api/message.h"
#include "approval/approval.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// The consent page: a signed-in user lets a client application sign in with
// their account number, or refuses; either way the application's return
// address is opened outside the program, or kept for copying when that fails.
class ConsentPageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the root controller")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString applicationName READ applicationName NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString account READ account NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool actionsReady READ actionsReady NOTIFY changed)

public:
    enum class State
    {
        Loading,
        Failed,
        Consent,
        Working,
        Kept
    };
    Q_ENUM(State)

    ConsentPageController(ApiClient &client, AuthorizationRequest request,
                          std::function<void()> onFinished, UrlOpener &openUri,
                          Clipboard &clipboard, const Timers &timers, QObject *parent = nullptr);

    State state() const;
    bool busy() const { return m_approval.busy(); }
    QString applicationName() const { return m_approval.applicationName(); }
    QString description() const { return m_approval.description(); }
    QString account() const;
    const QString &errorMessage() const { return m_approval.errorMessage(); }
    const AuthorizationRequest &request() const { return m_approval.request(); }

    // Loads the application's information and the user's record at once;
    // the outcome shows in state(). Run once, by whoever creates the page.
    void load();

    // The view's actions, from a key, the pointer or assistive technology.
    // Approving does nothing until the actions have been shown for the
    // guard's delay.
    Q_INVOKABLE void requestApprove();
    Q_INVOKABLE void requestDeny();
    Q_INVOKABLE void requestCopyCallback();
    // "返回Tesmo" and "完成": ends the authorization, opening nothing.
    Q_INVOKABLE void finish();

    // Whether the approve action counts yet (see ActivationGuard).
    bool actionsReady() const { return m_approval.actionsReady(); }
    // The view says whether its actions are on screen: the guard counts
    // from the first frame that shows them, again after each hiding.
    Q_INVOKABLE void setActionsOnScreen(bool onScreen) { m_approval.setActionsOnScreen(onScreen); }

Q_SIGNALS:
    void changed();
    // A transient notice at the bottom of the page.
    void notice(const QString &message, tesmo::NoticeKind kind);

private:
    QCoro::Task<> loadAll();

    ApiClient &m_client;
    Approval m_approval;
    std::optional<User> m_user;
};

} // namespace tesmo
