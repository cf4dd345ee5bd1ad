#include "storage/application_repository.h"

#include "base/secrets.h"
#include "common/return_address.h"
#include "storage/database.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

bool ApplicationRepository::create(const Application &app, const QStringList &redirectUris,
                                   const QString &keyHash, const QDateTime &now)
{
    Database::Transaction transaction(m_database);
    QSqlQuery q = m_database.prepare(
        QStringLiteral("INSERT INTO applications (client_id, name, description, key_hash, "
                       "created_at) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(app.clientId);
    q.addBindValue(app.name);
    // A null QString binds as SQL NULL; no description is the empty text.
    q.addBindValue(app.description.isNull() ? QStringLiteral("") : app.description);
    q.addBindValue(keyHash);
    q.addBindValue(isoText(now));
    if (!q.exec()) {
        if (m_database.isConflict(q.lastError()))
            return false;
        m_database.fail();
    }
    for (const QString &uri : redirectUris)
        insertRedirectUri(app.clientId, uri);
    transaction.commit();
    return true;
}

std::optional<Application> ApplicationRepository::byClientId(const QString &clientId)
{
    QSqlQuery q = m_database.prepare(QStringLiteral(
        "SELECT client_id, name, description FROM applications WHERE client_id = ?"));
    q.addBindValue(clientId);
    m_database.run(q);
    if (q.next())
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

std::optional<Application> ApplicationRepository::byKeyHash(const QString &keyHash)
{
    QSqlQuery q = m_database.prepare(QStringLiteral(
        "SELECT client_id, name, description, key_hash FROM applications WHERE key_hash = ?"));
    q.addBindValue(keyHash);
    m_database.run(q);
    if (q.next() && secrets::equal(q.value(3).toString(), keyHash))
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

bool ApplicationRepository::setKeyHash(const QString &clientId, const QString &keyHash)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("UPDATE applications SET key_hash = ? WHERE client_id = ?"));
    q.addBindValue(keyHash);
    q.addBindValue(clientId);
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

bool ApplicationRepository::hasRedirectUri(const QString &clientId, const QString &uri)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("SELECT 1 FROM redirect_uris WHERE client_id = ? AND uri = ?"));
    q.addBindValue(clientId);
    q.addBindValue(uri);
    m_database.run(q);
    return q.next();
}

QStringList ApplicationRepository::redirectUris(const QString &clientId)
{
    QStringList uris;
    QSqlQuery q = m_database.prepare(
        QStringLiteral("SELECT uri FROM redirect_uris WHERE client_id = ? ORDER BY uri"));
    q.addBindValue(clientId);
    m_database.run(q);
    while (q.next())
        uris << q.value(0).toString();
    return uris;
}

void ApplicationRepository::insertRedirectUri(const QString &clientId, const QString &uri)
{
    QSqlQuery q = m_database.prepare(QStringLiteral("INSERT INTO redirect_uris (client_id, uri) "
                                                    "VALUES (?, ?) ON CONFLICT DO NOTHING"));
    q.addBindValue(clientId);
    q.addBindValue(uri);
    m_database.run(q);
}

void ApplicationRepository::normaliseRedirectUris()
{
    QList<QPair<QString, QString>> rows;
    QSqlQuery q = m_database.prepare(QStringLiteral("SELECT client_id, uri FROM redirect_uris"));
    m_database.run(q);
    while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toString()});
    Database::Transaction transaction(m_database);
    for (const auto &[clientId, uri] : rows) {
        // One that does not parse is left as it is: it can match nothing anyway.
        const auto normal = returnaddress::normalText(uri);
        if (!normal || *normal == uri)
            continue;
        insertRedirectUri(clientId, *normal);
        QSqlQuery drop = m_database.prepare(
            QStringLiteral("DELETE FROM redirect_uris WHERE client_id = ? AND uri = ?"));
        drop.addBindValue(clientId);
        drop.addBindValue(uri);
        m_database.run(drop);
    }
    transaction.commit();
}

} // namespace tesmo::service
