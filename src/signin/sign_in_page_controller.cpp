/*
 * Holds the form's state, checks it and runs the login request it leads to. The property setters
 * emit only when a value really changes. requestSubmit() starts submit(), which passes through
 * validate(), raises the busy flag, awaits the login and lowers the flag again. While it is up, a
 * second submission and a mode change are ignored, though the text can still be edited. Field
 * errors reach the view as properties, a failed request as a notice.
 */
#include "signin/sign_in_page_controller.h"

#include "api/api_client.h"
#include "api/api_exception.h"

#include <QPointer>

namespace tesmo {

namespace {
// The message in validate() spells out the 8 itself, so change both together.
constexpr qsizetype minimumPasswordLength = 8;
}

SignInPageController::SignInPageController(ApiClient &client, Authorization authorization,
                                           std::function<void()> onCancelAuthorization,
                                           QObject *parent)
    : QObject(parent), m_client(client),
      m_authorizationPending(authorization == Authorization::Pending),
      m_onCancelAuthorization(std::move(onCancelAuthorization))
{}

void SignInPageController::setAuthorization(Authorization authorization,
                                            std::function<void()> onCancelAuthorization)
{
    // Replaced before the early return: with one request following another the flag stays the
    // same, yet cancelling must reach the new one.
    m_onCancelAuthorization = std::move(onCancelAuthorization);
    const bool pending = authorization == Authorization::Pending;
    if (m_authorizationPending == pending)
        return;
    m_authorizationPending = pending;
    Q_EMIT authorizationPendingChanged();
}

void SignInPageController::setIdentifier(const QString &text)
{
    if (text == m_identifier)
        return;
    m_identifier = text;
    Q_EMIT identifierChanged();
}

void SignInPageController::setPassword(const QString &text)
{
    if (text == m_password)
        return;
    m_password = text;
    Q_EMIT passwordChanged();
}

void SignInPageController::setName(const QString &text)
{
    if (text == m_name)
        return;
    m_name = text;
    Q_EMIT nameChanged();
}

void SignInPageController::setMode(Mode mode)
{
    if (m_busy || mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
}

void SignInPageController::togglePasswordVisible()
{
    m_passwordVisible = !m_passwordVisible;
    Q_EMIT passwordVisibleChanged();
}

void SignInPageController::cancelAuthorization()
{
    if (m_onCancelAuthorization)
        m_onCancelAuthorization();
}

bool SignInPageController::validate()
{
    // Registering asks only for an "@" somewhere, so "a@" passes and "ann" does not; signing in
    // accepts "ann" too.
    const QString identifier = m_identifier.trimmed();
    QString identifierError;
    if (m_mode == Mode::Register) {
        if (!identifier.contains(u'@'))
            identifierError = tr("请输入正确邮箱");
    } else if (identifier.isEmpty()) {
        identifierError = tr("请输入用户名或邮箱");
    }
    // Counted as typed, in UTF-16 code units; spaces count.
    const QString passwordError =
        m_password.size() < minimumPasswordLength ? tr("密码至少 8 位") : QString();
    const QString nameError =
        m_mode == Mode::Register && m_name.trimmed().isEmpty() ? tr("请输入你的称呼") : QString();

    // The three errors share one signal, so all are stored before it is emitted and a reader never
    // sees a mix of two validations.
    if (identifierError != m_identifierError || passwordError != m_passwordError ||
        nameError != m_nameError) {
        m_identifierError = identifierError;
        m_passwordError = passwordError;
        m_nameError = nameError;
        Q_EMIT errorsChanged();
    }
    return identifierError.isEmpty() && passwordError.isEmpty() && nameError.isEmpty();
}

void SignInPageController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

QCoro::Task<> SignInPageController::submit()
{
    if (m_busy || !validate())
        co_return;
    setBusy(true);

    // The page may be destroyed during the await. What the request needs is copied to locals
    // first, and afterwards members are reached only through `self`.
    const QPointer<SignInPageController> self(this);
    ApiClient &client = m_client;
    const QString identifier = m_identifier.trimmed();
    const QString password = m_password;
    const bool registering = m_mode == Mode::Register;
    const std::optional<QString> name =
        registering ? std::optional<QString>(m_name.trimmed()) : std::nullopt;
    std::exception_ptr failure;
    try {
        co_await client.login(identifier, password, name,
                              registering ? ApiClient::Login::Register : ApiClient::Login::SignIn);
    } catch (...) {
        // requestSubmit() drops the task, so an exception leaving this coroutine would reach
        // nobody.
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            self->setBusy(false);
            Q_EMIT self->notice(failureText(failure), NoticeKind::Error);
        }
        co_return;
    }
    // Success: the stored session takes the root controller away from here.
    if (self)
        self->setBusy(false);
}

void SignInPageController::requestSubmit()
{
    if (m_busy)
        return;
    // A QCoro task starts at once and runs on after its handle is discarded.
    submit();
}

} // namespace tesmo
