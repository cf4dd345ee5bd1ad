#include "storage/client_token_repository.h"

#include "base/secrets.h"
#include "storage/database.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

void ClientTokenRepository::insert(const QString &hash, qint64 userId, const QString &clientId,
                                   const QString &codeHash, const QDateTime &expiresAt)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("INSERT INTO client_tokens (hash, user_id, client_id, code_hash, "
                       "expires_at) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(clientId);
    q.addBindValue(codeHash);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    m_database.run(q);
}

std::optional<qint64> ClientTokenRepository::userOf(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = m_database.prepare(QStringLiteral(
        "SELECT user_id, hash FROM client_tokens WHERE hash = ? AND expires_at > ?"));
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    m_database.run(q);
    if (!q.next() || !secrets::equal(q.value(1).toString(), hash))
        return std::nullopt;
    return q.value(0).toLongLong();
}

void ClientTokenRepository::revokeOfCode(const QString &codeHash)
{
    QSqlQuery q =
        m_database.prepare(QStringLiteral("DELETE FROM client_tokens WHERE code_hash = ?"));
    q.addBindValue(codeHash);
    m_database.run(q);
}

void ClientTokenRepository::pruneExpired(const QDateTime &now)
{
    QSqlQuery q =
        m_database.prepare(QStringLiteral("DELETE FROM client_tokens WHERE expires_at <= ?"));
    q.addBindValue(now.toMSecsSinceEpoch());
    m_database.run(q);
}

} // namespace tesmo::service
