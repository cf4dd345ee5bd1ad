#include "quick_account/quick_account_page_controller.h"

#include "api/api_client.h"
#include "api/api_exception.h"
#include "approval/return_to_application.h"
#include "platform/url_opener.h"

namespace tesmo {

QuickAccountPageController::QuickAccountPageController(ApiClient &client,
                                                       AuthorizationRequest request,
                                                       std::function<void()> onFinished,
                                                       UrlOpener &openUri, Clipboard &clipboard,
                                                       const Timers &timers, QObject *parent)
    : QObject(parent), m_client(client), m_request(std::move(request)),
      m_onFinished(std::move(onFinished)), m_opener(openUri), m_clipboard(clipboard),
      m_guard(timers)
{
    connect(&m_guard, &ActivationGuard::openChanged, this, &QuickAccountPageController::changed);
}

QuickAccountPageController::~QuickAccountPageController()
{
    clearPassword();
}

QuickAccountPageController::State QuickAccountPageController::state() const
{
    if (m_loadFailed)
        return State::Failed;
    if (!m_application)
        return State::Loading;
    if (m_result)
        return State::Result;
    return m_busy ? State::Working : State::Form;
}

QString QuickAccountPageController::applicationName() const
{
    const std::optional<QString> name = m_application ? m_application->name : std::nullopt;
    return name ? *name : tr("第三方应用");
}

void QuickAccountPageController::setPassword(const QString &text)
{
    if (text == m_password)
        return;
    m_password = text;
    Q_EMIT passwordChanged();
}

void QuickAccountPageController::clearPassword()
{
    // Overwrite our own copy before letting it go (a shared copy detaches).
    if (m_password.isDetached())
        m_password.fill(QChar(u'\0'));
    m_password.clear();
    m_password.squeeze();
}

void QuickAccountPageController::togglePasswordVisible()
{
    m_passwordVisible = !m_passwordVisible;
    Q_EMIT passwordVisibleChanged();
}

void QuickAccountPageController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

bool QuickAccountPageController::validate()
{
    // Counted as typed, in UTF-16 code units; spaces count.
    const QString error =
        m_password.size() < minimumPasswordLength ? tr("密码至少 8 位") : QString();
    if (error != m_passwordError) {
        m_passwordError = error;
        Q_EMIT passwordErrorChanged();
    }
    return error.isEmpty();
}

void QuickAccountPageController::load()
{
    loadApplication();
}

QCoro::Task<> QuickAccountPageController::loadApplication()
{
    if (m_loadStarted)
        co_return;
    m_loadStarted = true;
    const QPointer<QuickAccountPageController> self(this);
    ApiClient &client = m_client;
    const AuthorizationRequest request = m_request;
    std::optional<ClientApplication> application;
    try {
        application = co_await client.authorizationApplication(request);
    } catch (...) {
        // The reason is not shown on this page.
    }
    if (!self)
        co_return;
    if (application) {
        m_application = application;
        m_guard.actionsShown();
    } else {
        m_loadFailed = true;
    }
    Q_EMIT changed();
}

QCoro::Task<> QuickAccountPageController::submit()
{
    if (m_busy || m_leaving || state() != State::Form || !m_guard.isOpen())
        co_return;
    if (!validate())
        co_return;
    setBusy(true);

    const QPointer<QuickAccountPageController> self(this);
    ApiClient &client = m_client;
    UrlOpener &opener = m_opener;
    const std::function<void()> onFinished = m_onFinished;
    const AuthorizationRequest request = m_request;
    QuickAccountResult result;
    std::exception_ptr failure;
    try {
        const QString password = m_password;
        result = co_await client.quickAccount(request, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The password stays in the field for another try.
        if (self) {
            self->setBusy(false);
            Q_EMIT self->notice(failureText(failure), NoticeKind::Error);
        }
        co_return;
    }
    if (self) {
        self->clearPassword();
        Q_EMIT self->passwordChanged();
        self->m_result = result;
        Q_EMIT self->changed();
    }
    // The account is ready: its code goes back to the application even when
    // the page was replaced meanwhile.
    co_await returnToApplication(opener, result.redirectTo, onFinished);
    if (self)
        self->setBusy(false);
}

QCoro::Task<> QuickAccountPageController::deny()
{
    if (m_busy || m_leaving || state() != State::Form)
        co_return;
    // One refusal, and no submission while it is being opened.
    m_leaving = true;
    setBusy(true);
    UrlOpener &opener = m_opener;
    const std::function<void()> onFinished = m_onFinished;
    const QUrl address = m_request.errorCallback();
    // A refusal that cannot be opened is not kept: the page ends either way.
    if (!co_await returnToApplication(opener, address, onFinished))
        onFinished();
}

void QuickAccountPageController::copyCallback()
{
    if (!m_result)
        return;
    m_clipboard.setText(m_result->redirectTo.toString(QUrl::FullyEncoded));
    Q_EMIT notice(tr("返回链接已复制"), NoticeKind::Info);
}

void QuickAccountPageController::requestSubmit()
{
    if (m_busy || !m_guard.isOpen())
        return;
    submit();
}

void QuickAccountPageController::requestDeny()
{
    deny();
}

void QuickAccountPageController::requestCopyCallback()
{
    copyCallback();
}

void QuickAccountPageController::finish()
{
    if (m_onFinished)
        m_onFinished();
}

} // namespace tesmo
