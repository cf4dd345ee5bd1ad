/*
 * Wraps a credential store so that a read that gets no reply fails after a set time. The read runs
 * in a detached coroutine that shares an Outcome with the waiter, and one single-shot timer serves
 * both as the deadline and as the signal that the outcome is in. Once a read has ended without an
 * error, later reads go straight to the inner store, as the other operations do from the start.
 */
#include "host/time_limited_credential_store.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <memory>

namespace tesmo {

namespace {

struct Outcome
{
    bool done = false;
    std::optional<QString> value;
    std::exception_ptr error;
};

// Runs on by itself when the waiter gave up; the outcome is then dropped.
QCoro::Task<> readInto(CredentialStore &store, QString key, std::shared_ptr<Outcome> outcome,
                       QPointer<QTimer> wake)
{
    // Nobody awaits this task, so an exception travels in the outcome and read() rethrows it.
    try {
        outcome->value = co_await store.read(key);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    // Restarting the timer with 0 ms cuts the deadline short. After a timeout the timer is gone
    // with read()'s frame and the pointer is null.
    if (wake)
        wake->start(0);
}

} // namespace

TimeLimitedCredentialStore::TimeLimitedCredentialStore(CredentialStore &inner,
                                                       std::chrono::milliseconds limit)
    : m_inner(inner), m_limit(limit)
{
    connect(&m_inner, &CredentialStore::availabilityChanged, this,
            &CredentialStore::availabilityChanged);
}

QCoro::Task<std::optional<QString>> TimeLimitedCredentialStore::read(const QString &key)
{
    if (m_answered)
        co_return co_await m_inner.read(key);

    auto outcome = std::make_shared<Outcome>();
    QTimer wake;
    wake.setSingleShot(true);
    readInto(m_inner, key, outcome, &wake);
    if (!outcome->done) {
        wake.start(m_limit);
        // The timer's own awaiter: the generic signal one would bind timeout()'s
        // private argument, a reference to nothing.
        co_await wake;
    }
    // The timer fires for an answer and for the deadline alike; only this flag tells them apart.
    if (!outcome->done)
        throw StoreError("the secure store did not answer in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    // Not reached after an error, so the next read has a deadline again. A missing value counts as
    // an answer.
    m_answered = true;
    co_return outcome->value;
}

QCoro::Task<> TimeLimitedCredentialStore::write(const QString &key, const QString &value)
{
    co_await m_inner.write(key, value);
}

QCoro::Task<> TimeLimitedCredentialStore::remove(const QString &key)
{
    co_await m_inner.remove(key);
}

QCoro::Task<bool> TimeLimitedCredentialStore::canStore()
{
    co_return co_await m_inner.canStore();
}

} // namespace tesmo
