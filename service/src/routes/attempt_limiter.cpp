/*
 * Keeps the latest failure times of each key and works out from the oldest one kept how long to
 * wait.
 */
#include "routes/attempt_limiter.h"

#include <algorithm>

namespace tesmo::service {

// The limit is at least 1: with 0 the lists would stay empty and retryAfter() would read the first
// entry of an empty list.
AttemptLimiter::AttemptLimiter(int maxFailures, std::chrono::seconds window)
    : m_maxFailures(std::max(1, maxFailures)),
      m_windowMs(std::chrono::duration_cast<std::chrono::milliseconds>(window).count())
{}

std::optional<qint64> AttemptLimiter::retryAfter(const QStringList &keys, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    forgetExpired(nowMs);
    qint64 waitMs = 0;
    for (const QString &key : keys) {
        const auto it = m_failures.constFind(key);
        if (it == m_failures.cend() || it->size() < m_maxFailures)
            continue;
        // Only the last m_maxFailures are kept: the oldest frees the next attempt.
        waitMs = std::max(waitMs, it->first() + m_windowMs - nowMs);
    }
    if (waitMs <= 0)
        return std::nullopt;
    // Rounded up so that a client that waits this long is not early: 1 ms gives 1 second, 1001 ms
    // gives 2.
    return (waitMs + 999) / 1000;
}

void AttemptLimiter::recordFailure(const QStringList &keys, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QString &key : keys) {
        QList<qint64> &failures = m_failures[key];
        failures.append(nowMs);
        if (failures.size() > m_maxFailures)
            failures.removeFirst();
    }
}

void AttemptLimiter::reset(const QString &key)
{
    m_failures.remove(key);
}

void AttemptLimiter::forgetExpired(qint64 nowMs)
{
    // Amortised: a sweep when the table has doubled, or once per window.
    if (m_failures.size() < 2 * std::max<qsizetype>(m_sizeAfterSweep, 64) &&
        nowMs - m_lastSweep < m_windowMs)
        return;
    // The newest failure decides: a key goes once that one has left the window.
    m_failures.removeIf([&](const QHash<QString, QList<qint64>>::iterator &it) {
        return it->isEmpty() || it->last() + m_windowMs <= nowMs;
    });
    m_lastSweep = nowMs;
    m_sizeAfterSweep = m_failures.size();
}

} // namespace tesmo::service
