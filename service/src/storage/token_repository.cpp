#include "storage/token_repository.h"

#include "base/secrets.h"
#include "storage/database.h"

#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

void TokenRepository::insert(QLatin1StringView table, const QString &hash, qint64 userId,
                             const QString &family, const QDateTime &expiresAt)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("INSERT INTO %1 (hash, user_id, family, expires_at) VALUES (?, ?, ?, ?)")
            .arg(table));
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(family);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    m_database.run(q);
}

void TokenRepository::insertAccess(const QString &hash, qint64 userId, const QString &family,
                                   const QDateTime &expiresAt)
{
    insert(QLatin1StringView("access_tokens"), hash, userId, family, expiresAt);
}

void TokenRepository::insertRefresh(const QString &hash, qint64 userId, const QString &family,
                                    const QDateTime &expiresAt)
{
    insert(QLatin1StringView("refresh_tokens"), hash, userId, family, expiresAt);
}

std::optional<AccessGrant> TokenRepository::accessGrant(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = m_database.prepare(QStringLiteral("SELECT user_id, family, hash "
                                                    "FROM access_tokens "
                                                    "WHERE hash = ? AND expires_at > ?"));
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    m_database.run(q);
    if (!q.next() || !secrets::equal(q.value(2).toString(), hash))
        return std::nullopt;
    return AccessGrant{q.value(0).toLongLong(), q.value(1).toString()};
}

std::optional<RefreshRecord> TokenRepository::refresh(const QString &hash)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("SELECT id, user_id, family, expires_at, rotated, revoked, hash, "
                       "rotated_at, successor FROM refresh_tokens WHERE hash = ?"));
    q.addBindValue(hash);
    m_database.run(q);
    if (!q.next() || !secrets::equal(q.value(6).toString(), hash))
        return std::nullopt;
    RefreshRecord r;
    r.id = q.value(0).toLongLong();
    r.userId = q.value(1).toLongLong();
    r.family = q.value(2).toString();
    r.expiresAt = QDateTime::fromMSecsSinceEpoch(q.value(3).toLongLong(), Qt::UTC);
    r.rotated = q.value(4).toBool();
    r.revoked = q.value(5).toBool();
    if (!q.value(7).isNull())
        r.rotatedAt = QDateTime::fromMSecsSinceEpoch(q.value(7).toLongLong(), Qt::UTC);
    if (!q.value(8).isNull())
        r.successor = QByteArray::fromBase64(q.value(8).toString().toLatin1());
    return r;
}

bool TokenRepository::markRotated(qint64 id, const QDateTime &at, const QByteArray &successor)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("UPDATE refresh_tokens SET rotated = 1, rotated_at = ?, successor = ? "
                       "WHERE id = ? AND rotated = 0"));
    q.addBindValue(at.toMSecsSinceEpoch());
    q.addBindValue(QString::fromLatin1(successor.toBase64()));
    q.addBindValue(id);
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

void TokenRepository::pruneExpired(const QDateTime &now, const QDateTime &successorsBefore)
{
    for (const QString &sql :
         {QStringLiteral("DELETE FROM access_tokens WHERE expires_at <= ?"),
          QStringLiteral("DELETE FROM refresh_tokens WHERE expires_at <= ?")}) {
        QSqlQuery q = m_database.prepare(sql);
        q.addBindValue(now.toMSecsSinceEpoch());
        m_database.run(q);
    }
    QSqlQuery q =
        m_database.prepare(QStringLiteral("UPDATE refresh_tokens SET successor = NULL "
                                          "WHERE successor IS NOT NULL AND rotated_at <= ?"));
    q.addBindValue(successorsBefore.toMSecsSinceEpoch());
    m_database.run(q);
}

void TokenRepository::revokeFamily(const QString &family)
{
    Database::Transaction transaction(m_database);
    QSqlQuery q = m_database.prepare(
        QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE family = ?"));
    q.addBindValue(family);
    m_database.run(q);
    QSqlQuery a = m_database.prepare(QStringLiteral("DELETE FROM access_tokens WHERE family = ?"));
    a.addBindValue(family);
    m_database.run(a);
    transaction.commit();
}

} // namespace tesmo::service
