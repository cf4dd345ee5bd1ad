#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tesmo::service {

// Counts refused attempts per key (an account, a client address) in a sliding
// window. Attempts still being checked count too, so that many sent at once
// cannot all pass before the first is refused.
class AttemptLimiter
{
public:
    AttemptLimiter(int maxFailures = 10, std::chrono::seconds window = std::chrono::minutes(15));

    // Seconds to wait when any key is at its limit; otherwise the attempt is
    // counted as pending on every key until finish().
    std::optional<qint64> begin(const QStringList &keys, const QDateTime &now);
    void finish(const QStringList &keys, bool refused, const QDateTime &now);
    // A success for an account forgets its earlier failures.
    void reset(const QString &key);

    qsizetype trackedKeys() const { return m_entries.size(); }

private:
    struct Entry
    {
        QList<qint64> failures; // milliseconds since the epoch, oldest first
        int pending = 0;
    };

    void forgetExpired(qint64 nowMs);
    qint64 windowStart(qint64 nowMs) const { return nowMs - m_windowMs; }

    int m_maxFailures;
    qint64 m_windowMs;
    QHash<QString, Entry> m_entries;
    qint64 m_lastSweep = 0;
    qsizetype m_sizeAfterSweep = 0;
};

} // namespace tesmo::service
