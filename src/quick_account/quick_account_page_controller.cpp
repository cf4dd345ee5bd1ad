#include "quick_account/quick_account_page_controller.h"

#include "api/api_client.h"

namespace tesmo {

QuickAccountPageController::QuickAccountPageController(ApiClient &client,
                                                       AuthorizationRequest request,
                                                       std::function<void()> onFinished,
                                                       UrlOpener &openUri, Clipboard &clipboard,
                                                       const Timers &timers, QObject *parent)
    : QObject(parent), m_client(client),
      m_approval(client, std::move(request), std::move(onFinished), openUri, clipboard, timers)
{
    connect(&m_approval, &Approval::changed, this, &QuickAccountPageController::changed);
    connect(&m_approval, &Approval::notice, this, &QuickAccountPageController::notice);
}

QuickAccountPageController::~QuickAccountPageController()
{
    clearPassword();
}

QuickAccountPageController::State QuickAccountPageController::state() const
{
    if (m_approval.hasFailed())
        return State::Failed;
    if (!m_approval.application())
        return State::Loading;
    if (m_result)
        return State::Result;
    return m_approval.busy() ? State::Working : State::Form;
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

// Length is the one rule: 7 units set the error, 8 pass, and so do four emoji of two units each.
// It runs on submission, not while typing, so an old error stays until the next attempt.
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
    if (!m_approval.beginLoad())
        co_return;
    const QPointer<QuickAccountPageController> self(this);
    std::optional<ClientApplication> application;
    try {
        application = co_await m_approval.fetchApplication();
    } catch (...) {
        // The reason is not shown on this page.
    }
    if (!self)
        co_return;
    if (application)
        m_approval.loaded(*application);
    else
        m_approval.loadFailed();
}

QCoro::Task<QUrl> QuickAccountPageController::submit()
{
    const QPointer<QuickAccountPageController> self(this);
    const QString password = m_password;
    // A failure leaves the password in the field for another try.
    const QuickAccountResult result = co_await m_client.quickAccount(request(), password);
    if (self) {
        self->clearPassword();
        Q_EMIT self->passwordChanged();
        self->m_result = result;
        // Offered for copying from the moment the result shows.
        self->m_approval.keep(result.redirectTo);
    }
    co_return result.redirectTo;
}

void QuickAccountPageController::requestSubmit()
{
    if (busy() || m_leaving || !actionsReady() || state() != State::Form || !validate())
        return;
    // The account is ready: its code goes back to the application even when
    // the page was replaced meanwhile.
    m_approval.approve(submit());
}

void QuickAccountPageController::requestDeny()
{
    if (busy() || m_leaving || state() != State::Form)
        return;
    // One refusal, and no submission while it is being opened; one that
    // cannot be opened is not kept: the page ends either way.
    m_leaving = true;
    m_approval.refuse(Approval::Unopened::Finish);
}

void QuickAccountPageController::requestCopyCallback()
{
    m_approval.copyKeptAddress();
}

void QuickAccountPageController::finish()
{
    m_approval.finish();
}

} // namespace tesmo
