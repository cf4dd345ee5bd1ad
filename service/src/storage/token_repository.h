#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tesmo::service {

class Database;

struct AccessGrant
{
    qint64 userId = 0;
    QString family;
};

struct RefreshRecord
{
    qint64 id = 0;
    qint64 userId = 0;
    QString family;
    QDateTime expiresAt;
    bool rotated = false;
    bool revoked = false;
    // Once rotated: when, and the pair it was rotated into, sealed with the
    // token itself (dropped once the token can no longer be presented again).
    std::optional<QDateTime> rotatedAt;
    QByteArray successor;
};

// The access and refresh tokens of sign-ins, keyed by their hash. A sign-in's
// tokens share one family, renewal after renewal.
class TokenRepository
{
public:
    explicit TokenRepository(Database &database) : m_database(database) {}

    void insertAccess(const QString &hash, qint64 userId, const QString &family,
                      const QDateTime &expiresAt);
    std::optional<AccessGrant> accessGrant(const QString &hash, const QDateTime &now);
    void insertRefresh(const QString &hash, qint64 userId, const QString &family,
                       const QDateTime &expiresAt);
    std::optional<RefreshRecord> refresh(const QString &hash);
    // False when it was rotated already (by another request or instance).
    bool markRotated(qint64 id, const QDateTime &at, const QByteArray &successor);
    // Drops tokens whose time is over; rotated refresh tokens stay until then
    // so that a replay is still recognised. The sealed successors of tokens
    // rotated before `successorsBefore` go.
    void pruneExpired(const QDateTime &now, const QDateTime &successorsBefore);
    // Revokes every refresh and access token of the family, in one step.
    void revokeFamily(const QString &family);

private:
    void insert(QLatin1StringView table, const QString &hash, qint64 userId, const QString &family,
                const QDateTime &expiresAt);

    Database &m_database;
};

} // namespace tesmo::service
