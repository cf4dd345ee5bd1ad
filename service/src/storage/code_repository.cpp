#include "storage/code_repository.h"

#include "base/secrets.h"
#include "storage/database.h"

#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

void CodeRepository::insert(const QString &hash, const AuthorizationCode &code)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("INSERT INTO authorization_codes (hash, client_id, redirect_uri, user_id, "
                       "code_challenge, expires_at) VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(hash);
    q.addBindValue(code.clientId);
    q.addBindValue(code.redirectUri);
    q.addBindValue(code.userId);
    q.addBindValue(code.codeChallenge);
    q.addBindValue(code.expiresAt.toMSecsSinceEpoch());
    m_database.run(q);
}

std::optional<AuthorizationCode> CodeRepository::take(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("SELECT client_id, redirect_uri, user_id, code_challenge, expires_at, "
                       "used, hash FROM authorization_codes WHERE hash = ?"));
    q.addBindValue(hash);
    m_database.run(q);
    if (!q.next() || !secrets::equal(q.value(6).toString(), hash))
        return std::nullopt;
    AuthorizationCode code;
    code.clientId = q.value(0).toString();
    code.redirectUri = q.value(1).toString();
    code.userId = q.value(2).toLongLong();
    code.codeChallenge = q.value(3).toString();
    code.expiresAt = QDateTime::fromMSecsSinceEpoch(q.value(4).toLongLong(), Qt::UTC);
    code.used = q.value(5).toBool();
    q.finish();
    // Of two instances taking the same code at once, only one finds it unused.
    QSqlQuery mark = m_database.prepare(
        QStringLiteral("UPDATE authorization_codes SET used = 1 WHERE hash = ? AND used = 0"));
    mark.addBindValue(hash);
    m_database.run(mark);
    if (mark.numRowsAffected() == 0)
        code.used = true;
    // Expired codes are of no further use to anyone.
    QSqlQuery prune =
        m_database.prepare(QStringLiteral("DELETE FROM authorization_codes WHERE expires_at < ?"));
    prune.addBindValue(now.addDays(-1).toMSecsSinceEpoch());
    m_database.run(prune);
    return code;
}

} // namespace tesmo::service
