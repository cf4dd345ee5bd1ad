/*
 * Brackets an attempt between begin(), which admits or refuses it under a set of keys, and
 * finish(), which must get the same keys so that the pending counts come back down. Both work on
 * one table of recent failure times and pending counts, and begin() also clears stale entries out
 * of it. The time is passed in by the caller, so nothing here reads a clock.
 */
#include "attempt_limiter.h"

#include <algorithm>

namespace tesmo::service {

AttemptLimiter::AttemptLimiter(int maxFailures, std::chrono::seconds window)
    : m_maxFailures(std::max(1, maxFailures)),
      m_windowMs(std::chrono::duration_cast<std::chrono::milliseconds>(window).count())
{}

// All keys are checked before one is counted, so a refused attempt leaves no pending count behind
// and needs no finish().
std::optional<qint64> AttemptLimiter::begin(const QStringList &keys, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    forgetExpired(nowMs);
    qint64 waitMs = 0;
    for (const QString &key : keys) {
        const auto it = m_entries.constFind(key);
        if (it == m_entries.cend())
            continue;
        QList<qint64> recent = it->failures;
        recent.removeIf([&](qint64 at) { return at <= windowStart(nowMs); });
        if (recent.size() + it->pending < m_maxFailures)
            continue;
        // Full with attempts still in flight: they end within seconds.
        const qint64 freeAt = recent.size() >= m_maxFailures
                                  ? recent.at(recent.size() - m_maxFailures) + m_windowMs
                                  : nowMs + 1000;
        // The longest wait among the keys wins. With a limit of 3 and a 60 s window, failures at
        // 10, 20 and 30 s make a try at 50 s wait until 70 s, when the first expires: 20 s.
        waitMs = std::max(waitMs, freeAt - nowMs);
    }
    if (waitMs > 0)
        return std::max<qint64>(1, (waitMs + 999) / 1000);
    for (const QString &key : keys)
        ++m_entries[key].pending;
    return std::nullopt;
}

void AttemptLimiter::finish(const QStringList &keys, bool refused, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QString &key : keys) {
        const auto it = m_entries.find(key);
        if (it == m_entries.end())
            continue; // reset() in the meantime
        if (it->pending > 0)
            --it->pending;
        if (refused) {
            it->failures.append(nowMs);
            // Older ones no longer decide anything.
            if (it->failures.size() > m_maxFailures)
                it->failures.remove(0, it->failures.size() - m_maxFailures);
        }
        if (it->pending == 0 && it->failures.isEmpty())
            m_entries.erase(it);
    }
}

void AttemptLimiter::reset(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    it->failures.clear();
    // An entry with attempts in flight has to stay, or their pending counts would be lost.
    if (it->pending == 0)
        m_entries.erase(it);
}

// The floor of 64 means a small table is swept at 128 entries or when a window has passed.
void AttemptLimiter::forgetExpired(qint64 nowMs)
{
    // Amortised: a sweep when the table has doubled, or once per window.
    if (m_entries.size() < 2 * std::max<qsizetype>(m_sizeAfterSweep, 64) &&
        nowMs - m_lastSweep < m_windowMs)
        return;
    m_entries.removeIf([&](const QHash<QString, Entry>::iterator &it) {
        return it->pending == 0 &&
               (it->failures.isEmpty() || it->failures.last() <= windowStart(nowMs));
    });
    m_lastSweep = nowMs;
    m_sizeAfterSweep = m_entries.size();
}

} // namespace tesmo::service
