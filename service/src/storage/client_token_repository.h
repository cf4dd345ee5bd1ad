#pragma once

#include <QString>

#include <optional>

class QDateTime;

namespace tesmo::service {

class Database;

// Access tokens that client applications get for an authorization code,
// keyed by their hash. They tell the account and nothing else.
class ClientTokenRepository
{
public:
    explicit ClientTokenRepository(Database &database) : m_database(database) {}

    void insert(const QString &hash, qint64 userId, const QString &clientId,
                const QString &codeHash, const QDateTime &expiresAt);
    std::optional<qint64> userOf(const QString &hash, const QDateTime &now);
    // A code presented twice may have been stolen: what it gave is withdrawn.
    void revokeOfCode(const QString &codeHash);
    void pruneExpired(const QDateTime &now);

private:
    Database &m_database;
};

} // namespace tesmo::service
