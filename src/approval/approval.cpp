/*
 * Carries one authorization request from reading the application's record to handing an address
 * back to it. A page calls beginLoad() and fetchApplication(), then reports through loaded() or
 * loadFailed(). Approval and refusal both go through returnToApplication(), which opens the
 * address and then either runs the finishing callback or keeps the address for copying. The page
 * learns of each step from changed().
 */
#include "approval/approval.h"

#include "api/api_client.h"
#include "api/api_exception.h"
#include "platform/url_opener.h"

#include <exception>

namespace tesmo {

Approval::Approval(ApiClient &client, AuthorizationRequest request,
                   std::function<void()> onFinished, UrlOpener &opener, Clipboard &clipboard,
                   const Timers &timers, QObject *parent)
    : QObject(parent), m_client(client), m_request(std::move(request)),
      m_onFinished(std::move(onFinished)), m_opener(opener), m_clipboard(clipboard), m_guard(timers)
{
    connect(&m_guard, &ActivationGuard::openChanged, this, &Approval::changed);
}

bool Approval::beginLoad()
{
    // exchange() yields the old flag, so the first call returns true and later ones false. Nothing
    // resets it: a failed load is not repeated on the same object.
    return !std::exchange(m_loadStarted, true);
}

QCoro::Task<ClientApplication> Approval::fetchApplication()
{
    return m_client.authorizationApplication(m_request);
}

void Approval::loaded(ClientApplication application)
{
    m_application = std::move(application);
    // Restarts the guard's count: a record that arrives 5 s after the page appeared still leaves
    // approval closed for another 1000 ms. A guard that was closed already emits nothing, hence
    // the explicit changed() below.
    m_guard.actionsShown();
    Q_EMIT changed();
}

void Approval::loadFailed(QString errorMessage)
{
    m_failed = true;
    m_errorMessage = std::move(errorMessage);
    Q_EMIT changed();
}

QString Approval::applicationName() const
{
    const std::optional<QString> name = m_application ? m_application->name : std::nullopt;
    return name ? *name : tr("第三方应用");
}

QString Approval::description() const
{
    return m_application ? m_application->description : QString();
}

void Approval::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void Approval::keep(const QUrl &address)
{
    m_kept = address;
    Q_EMIT changed();
}

QCoro::Task<bool> Approval::returnToApplication(QPointer<Approval> self, UrlOpener &opener,
                                                std::function<void()> onFinished, QUrl address,
                                                Unopened unopened)
{
    bool opened = false;
    try {
        opened = co_await openExternalUri(opener, address);
    } catch (...) {
        // Offered for copying instead, like an address nobody takes.
        opened = false;
    }
    // Finishing does not depend on self, so a request ends even when its page is gone; only
    // keeping the address needs the page.
    if (opened || unopened == Unopened::Finish) {
        if (onFinished)
            onFinished();
    } else if (self) {
        self->keep(address);
    }
    co_return opened;
}

QCoro::Task<> Approval::approve(QCoro::Task<QUrl> issue)
{
    // The page may be destroyed during either wait, so whatever is needed afterwards is taken into
    // the coroutine's frame first, and members are then reached only through self.
    const QPointer<Approval> self(this);
    UrlOpener &opener = m_opener;
    const std::function<void()> onFinished = m_onFinished;
    setBusy(true);
    QUrl address;
    try {
        address = co_await std::move(issue);
    } catch (...) {
        // Nothing was issued: the page stays as it was for another try.
        if (self) {
            self->setBusy(false);
            Q_EMIT self->notice(failureText(std::current_exception()), NoticeKind::Error);
        }
        co_return;
    }
    co_await returnToApplication(self, opener, onFinished, address, Unopened::Keep);
    if (self)
        self->setBusy(false);
}

QCoro::Task<> Approval::refuse(Unopened unopened)
{
    const QPointer<Approval> self(this);
    setBusy(true);
    co_await returnToApplication(self, m_opener, m_onFinished, m_request.errorCallback(), unopened);
    // After Finish the page is ending, so it stays busy and takes no second answer.
    if (self && unopened == Unopened::Keep)
        self->setBusy(false);
}

void Approval::copyKeptAddress()
{
    if (!m_kept)
        return;
    m_clipboard.setText(m_kept->toString(QUrl::FullyEncoded));
    Q_EMIT notice(tr("返回链接已复制"), NoticeKind::Info);
}

void Approval::finish()
{
    if (m_onFinished)
        m_onFinished();
}

void Approval::setActionsOnScreen(bool onScreen)
{
    if (onScreen)
        m_guard.actionsShown();
    else
        m_guard.actionsHidden();
    // Told even when the guard was closed already: its count began again.
    Q_EMIT changed();
}

} // namespace tesmo
