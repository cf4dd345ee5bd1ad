#pragma once

#include "common/notice_kind.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tesmo {

class ApiClient;

// State and rules of the sign-in and registration page. The view only draws
// these properties and forwards the user's actions.
class SignInPageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the root controller")

    Q_PROPERTY(
        bool authorizationPending READ authorizationPending NOTIFY authorizationPendingChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY passwordVisibleChanged)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY identifierChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString identifierError READ identifierError NOTIFY errorsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY errorsChanged)
    Q_PROPERTY(QString nameError READ nameError NOTIFY errorsChanged)

public:
    // Whether another application's request waits for this sign-in.
    enum class Authorization
    {
        None,
        Pending
    };

    // What the form does: sign in to an account, or create one.
    enum class Mode
    {
        SignIn,
        Register
    };
    Q_ENUM(Mode)

    SignInPageController(ApiClient &client, Authorization authorization,
                         std::function<void()> onCancelAuthorization, QObject *parent = nullptr);

    bool authorizationPending() const { return m_authorizationPending; }
    // The root controller keeps the page (and what was typed) when a request
    // starts or stops waiting; only the notice and its cancel action change.
    void setAuthorization(Authorization authorization, std::function<void()> onCancelAuthorization);
    Mode mode() const { return m_mode; }
    bool busy() const { return m_busy; }
    bool passwordVisible() const { return m_passwordVisible; }

    const QString &identifier() const { return m_identifier; }
    const QString &password() const { return m_password; }
    const QString &name() const { return m_name; }
    void setIdentifier(const QString &text);
    void setPassword(const QString &text);
    void setName(const QString &text);

    // Empty when the field passed the last validation (or none ran yet).
    const QString &identifierError() const { return m_identifierError; }
    const QString &passwordError() const { return m_passwordError; }
    const QString &nameError() const { return m_nameError; }

    Q_INVOKABLE void setMode(tesmo::SignInPageController::Mode mode);
    Q_INVOKABLE void togglePasswordVisible();
    Q_INVOKABLE void cancelAuthorization();

    // The submit button and the password field's done key: ignored while
    // busy; the outcome is shown on the page, not returned.
    Q_INVOKABLE void requestSubmit();

Q_SIGNALS:
    void authorizationPendingChanged();
    void modeChanged();
    void busyChanged();
    void passwordVisibleChanged();
    void identifierChanged();
    void passwordChanged();
    void nameChanged();
    void errorsChanged();
    // A transient notice at the bottom of the page (an ApiException's message).
    void notice(const QString &message, tesmo::NoticeKind kind);

private:
    // Validates, then signs in or registers.
    QCoro::Task<> submit();
    bool validate();
    void setBusy(bool busy);

    ApiClient &m_client;
    bool m_authorizationPending;
    std::function<void()> m_onCancelAuthorization;

    Mode m_mode = Mode::SignIn;
    bool m_busy = false;
    bool m_passwordVisible = false;
    QString m_identifier;
    QString m_password;
    QString m_name;
    QString m_identifierError;
    QString m_passwordError;
    QString m_nameError;
};

} // namespace tesmo
