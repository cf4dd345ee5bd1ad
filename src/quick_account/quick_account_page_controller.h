#pragma once

#include "approval/approval.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// The quick account page: for a quick-create request, creates the named
// account or verifies its password, then opens the application's return
// address outside the program. The password lives only here and in the one
// request body, and is dropped as soon as the service has confirmed it.
class QuickAccountPageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the root controller")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString applicationName READ applicationName NOTIFY changed)
    Q_PROPERTY(QString username READ username CONSTANT)
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(bool hasEmail READ hasEmail CONSTANT)
    Q_PROPERTY(QString account READ account NOTIFY changed)
    Q_PROPERTY(bool created READ created NOTIFY changed)
    Q_PROPERTY(bool actionsReady READ actionsReady NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY passwordErrorChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY passwordVisibleChanged)

public:
    enum class State
    {
        Loading,
        Failed,
        Form,
        Working,
        Result
    };
    Q_ENUM(State)

    static constexpr qsizetype minimumPasswordLength = 8;

    QuickAccountPageController(ApiClient &client, AuthorizationRequest request,
                               std::function<void()> onFinished, UrlOpener &openUri,
                               Clipboard &clipboard, const Timers &timers,
                               QObject *parent = nullptr);
    ~QuickAccountPageController() override;

    State state() const;
    bool busy() const { return m_approval.busy(); }
    QString applicationName() const { return m_approval.applicationName(); }
    QString username() const { return request().username().value_or(QString()); }
    QString email() const { return request().email().value_or(QString()); }
    bool hasEmail() const { return request().email().has_value(); }
    QString account() const { return m_result ? m_result->account : QString(); }
    bool created() const { return m_result && m_result->created; }
    const std::optional<QuickAccountResult> &result() const { return m_result; }
    const AuthorizationRequest &request() const { return m_approval.request(); }

    const QString &password() const { return m_password; }
    void setPassword(const QString &text);
    const QString &passwordError() const { return m_passwordError; }
    bool passwordVisible() const { return m_passwordVisible; }

    // Loads the application's information; the outcome shows in state().
    // Run once, by whoever creates the page.
    void load();

    // The view's actions, from a key, the pointer or assistive technology.
    // Submitting does nothing until the form has been shown for the guard's
    // delay.
    Q_INVOKABLE void requestSubmit();
    Q_INVOKABLE void requestDeny();
    Q_INVOKABLE void requestCopyCallback();
    Q_INVOKABLE void togglePasswordVisible();
    // "返回Tesmo" and "完成": ends the request, opening nothing.
    Q_INVOKABLE void finish();

    // Whether the continue action counts yet (see ActivationGuard).
    bool actionsReady() const { return m_approval.actionsReady(); }
    // The view says whether its actions are on screen: the guard counts
    // from the first frame that shows them, again after each hiding.
    Q_INVOKABLE void setActionsOnScreen(bool onScreen) { m_approval.setActionsOnScreen(onScreen); }

Q_SIGNALS:
    void changed();
    void passwordChanged();
    void passwordErrorChanged();
    void passwordVisibleChanged();
    // A transient notice at the bottom of the page.
    void notice(const QString &message, tesmo::NoticeKind kind);

private:
    QCoro::Task<> loadApplication();
    // Creates or verifies the account; the address to return with.
    QCoro::Task<QUrl> submit();
    bool validate();
    void clearPassword();

    ApiClient &m_client;
    Approval m_approval;
    std::optional<QuickAccountResult> m_result;
    bool m_leaving = false;
    QString m_password;
    QString m_passwordError;
    bool m_passwordVisible = false;
};

} // namespace tesmo
