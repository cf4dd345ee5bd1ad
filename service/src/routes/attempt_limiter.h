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
// window of time.
class AttemptLimiter
{
public:
    AttemptLimiter(int maxFailures = 10, std::chrono::seconds window = std::chrono::minutes(15));

    // Seconds to wait when any of the keys is at its limit.
    std::optional<qint64> retryAfter(const QStringList &keys, const QDateTime &now);
    void recordFailure(const QStringList &keys, const QDateTime &now);
    // A success for an account forgets its earlier failures.
    void reset(const QString &key);

    qsizetype trackedKeys() const { return m_failures.size(); }

private:
    void forgetExpired(qint64 nowMs);

    int m_maxFailures;
    qint64 m_windowMs;
    // Milliseconds since the epoch, oldest first, at most m_maxFailures.
    QHash<QString, QList<qint64>> m_failures;
    qint64 m_lastSweep = 0;
    qsizetype m_sizeAfterSweep = 0;
};

} // namespace tesmo::service
