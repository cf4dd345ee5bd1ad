#include "consent/consent_page_controller.h"

#include "api/api_client.h"
#include "api/api_exception.h"
#include "approval/return_to_application.h"
#include "platform/url_opener.h"

#include <exception>
#include <memory>

namespace tesmo {

namespace {

// Runs one loading call and keeps the first failure of the pair.
template <typename T>
QCoro::Task<std::optional<T>> loadOne(QCoro::Task<T> call,
                                      std::shared_ptr<std::exception_ptr> firstFailure)
{
    try {
        const T result = co_await std::move(call);
        co_return result;
    } catch (...) {
        if (!*firstFailure)
            *firstFailure = std::current_exception();
    }
    co_return std::nullopt;
}

} // namespace

ConsentPageController::ConsentPageController(ApiClient &client, AuthorizationRequest request,
                                             std::function<void()> onFinished, UrlOpener &openUri,
                                             Clipboard &clipboard, const Timers &timers,
                                             QObject *parent)
    : QObject(parent), m_client(client), m_request(std::move(request)),
      m_onFinished(std::move(onFinished)), m_opener(openUri), m_clipboard(clipboard),
      m_guard(timers)
{
    connect(&m_guard, &ActivationGuard::openChanged, this, &ConsentPageController::changed);
}

ConsentPageController::State ConsentPageController::state() const
{
    if (m_loadFailed)
        return State::Failed;
    if (!m_application || !m_user)
        return State::Loading;
    if (m_callback)
        return State::Kept;
    return m_busy ? State::Working : State::Consent;
}

QString ConsentPageController::applicationName() const
{
    const std::optional<QString> name = m_application ? m_application->name : std::nullopt;
    return name ? *name : tr("第三方应用");
}

QString ConsentPageController::description() const
{
    return m_application ? m_application->description : QString();
}

QString ConsentPageController::account() const
{
    return m_user ? m_user->account() : QString();
}

void ConsentPageController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void ConsentPageController::keepCallback(const QUrl &address)
{
    m_callback = address;
    Q_EMIT changed();
}

void ConsentPageController::load()
{
    loadAll();
}

QCoro::Task<> ConsentPageController::loadAll()
{
    if (m_loadStarted)
        co_return;
    m_loadStarted = true;
    const QPointer<ConsentPageController> self(this);
    auto firstFailure = std::make_shared<std::exception_ptr>();
    // Both calls are under way before either is awaited.
    auto applicationCall = loadOne(m_client.authorizationApplication(m_request), firstFailure);
    auto userCall = loadOne(m_client.me(), firstFailure);
    const std::optional<ClientApplication> application = co_await std::move(applicationCall);
    const std::optional<User> user = co_await std::move(userCall);
    if (!self)
        co_return;
    if (*firstFailure) {
        m_loadFailed = true;
        m_errorMessage = failureText(*firstFailure, tr("无法读取授权请求"));
    } else {
        m_application = application;
        m_user = user;
        m_guard.actionsShown();
    }
    Q_EMIT changed();
}

QCoro::Task<> ConsentPageController::leave(QPointer<ConsentPageController> self, UrlOpener &opener,
                                           std::function<void()> onFinished, QUrl address)
{
    const bool opened = co_await returnToApplication(opener, address, std::move(onFinished));
    if (!opened && self)
        self->keepCallback(address);
}

QCoro::Task<> ConsentPageController::approve()
{
    if (m_busy || state() != State::Consent || !m_guard.isOpen())
        co_return;
    setBusy(true);

    const QPointer<ConsentPageController> self(this);
    ApiClient &client = m_client;
    UrlOpener &opener = m_opener;
    const std::function<void()> onFinished = m_onFinished;
    const AuthorizationRequest request = m_request;
    QUrl address;
    std::exception_ptr failure;
    try {
        address = co_await client.authorizeApplication(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            self->setBusy(false);
            Q_EMIT self->notice(failureText(failure), NoticeKind::Error);
        }
        co_return;
    }
    // The user approved: the code goes back to the application even when the
    // page was replaced meanwhile.
    co_await leave(self, opener, onFinished, address);
    if (self)
        self->setBusy(false);
}

QCoro::Task<> ConsentPageController::deny()
{
    if (m_busy || state() != State::Consent)
        co_return;
    setBusy(true);
    const QPointer<ConsentPageController> self(this);
    UrlOpener &opener = m_opener;
    const std::function<void()> onFinished = m_onFinished;
    const QUrl address = m_request.errorCallback();
    co_await leave(self, opener, onFinished, address);
    if (self)
        self->setBusy(false);
}

void ConsentPageController::copyCallback()
{
    if (!m_callback)
        return;
    m_clipboard.setText(m_callback->toString(QUrl::FullyEncoded));
    Q_EMIT notice(tr("返回链接已复制"), NoticeKind::Info);
}

void ConsentPageController::requestApprove()
{
    if (m_busy || !m_guard.isOpen())
        return;
    approve();
}

void ConsentPageController::requestDeny()
{
    if (m_busy)
        return;
    deny();
}

void ConsentPageController::requestCopyCallback()
{
    copyCallback();
}

void ConsentPageController::finish()
{
    if (m_onFinished)
        m_onFinished();
}

} // namespace tesmo
