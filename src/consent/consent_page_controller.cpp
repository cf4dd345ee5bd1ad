/*
 * Loads the application's record and the user's record side by side, then lets the user approve or
 * refuse once. The request itself lives in the Approval member, whose signals are passed on to the
 * view; only the user's record is held here. state() is worked out from both on each read, so it
 * needs no updating of its own.
 */
#include "consent/consent_page_controller.h"

#include "api/api_client.h"
#include "api/api_exception.h"

#include <exception>
#include <memory>

namespace tesmo {

namespace {

// Runs one loading call and keeps the first failure of the pair.
template <typename T>
QCoro::Task<std::optional<T>> loadOne(QCoro::Task<T> call,
                                      std::shared_ptr<std::exception_ptr> firstFailure)
{
    // A failure becomes an empty result instead of an exception, so loadAll() can await both calls
    // to their end. If both fail, the one that failed earlier in time is reported.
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
    : QObject(parent), m_client(client),
      m_approval(client, std::move(request), std::move(onFinished), openUri, clipboard, timers)
{
    connect(&m_approval, &Approval::changed, this, &ConsentPageController::changed);
    connect(&m_approval, &Approval::notice, this, &ConsentPageController::notice);
}

ConsentPageController::State ConsentPageController::state() const
{
    if (m_approval.hasFailed())
        return State::Failed;
    if (!m_approval.application() || !m_user)
        return State::Loading;
    // Checked before busy: approve() keeps the address while still busy, so the state goes from
    // Working straight to Kept.
    if (m_approval.keptAddress())
        return State::Kept;
    return m_approval.busy() ? State::Working : State::Consent;
}

QString ConsentPageController::account() const
{
    return m_user ? m_user->account() : QString();
}

void ConsentPageController::load()
{
    loadAll();
}

QCoro::Task<> ConsentPageController::loadAll()
{
    if (!m_approval.beginLoad())
        co_return;
    const QPointer<ConsentPageController> self(this);
    auto firstFailure = std::make_shared<std::exception_ptr>();
    // Both calls are under way before either is awaited.
    auto applicationCall = loadOne(m_approval.fetchApplication(), firstFailure);
    auto userCall = loadOne(m_client.me(), firstFailure);
    const std::optional<ClientApplication> application = co_await std::move(applicationCall);
    const std::optional<User> user = co_await std::move(userCall);
    // Past this point members are used, which a page destroyed during the waits no longer has.
    if (!self)
        co_return;
    if (*firstFailure) {
        m_approval.loadFailed(failureText(*firstFailure, tr("无法读取授权请求")));
    } else {
        // Set before loaded(), whose changed() makes the view read state(): without the user it
        // would still be Loading. No failure means both calls returned a value, so the application
        // can be dereferenced.
        m_user = user;
        m_approval.loaded(*application);
    }
}

void ConsentPageController::requestApprove()
{
    if (busy() || !actionsReady() || state() != State::Consent)
        return;
    // Calling authorizeApplication() already starts the request, so the checks above must come
    // first.
    m_approval.approve(m_client.authorizeApplication(request()));
}

void ConsentPageController::requestDeny()
{
    if (busy() || state() != State::Consent)
        return;
    m_approval.refuse(Approval::Unopened::Keep);
}

void ConsentPageController::requestCopyCallback()
{
    m_approval.copyKeptAddress();
}

void ConsentPageController::finish()
{
    m_approval.finish();
}

} // namespace tesmo
