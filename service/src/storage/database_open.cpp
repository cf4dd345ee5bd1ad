// Opening the database: a SQLite file or a PostgreSQL address, each
// session's settings, and the schema brought up to date.
#include "storage/database.h"

#include "storage/migrations.h"
#include "storage/postgres_address.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace tesmo::service {

bool Database::open(const QString &path, QString *error)
{
    const QUrl url(path, QUrl::StrictMode);
    if (url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres"))
        return openPostgres(url, error);

    if (path != QStringLiteral(":memory:")) {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
            return false;
        }
    }
    // A database in memory opened again would be a new, empty one.
    m_reopenable = path != QStringLiteral(":memory:");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    return startSession(error) && migrate(db, false, error);
}

bool Database::startSession(QString *error)
{
    QSqlQuery q(connection());
    if (m_postgres) {
        // "already exists, skipping" and the like are no news to an operator.
        q.exec(QStringLiteral("SET client_min_messages TO warning"));
        return true;
    }
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON",
                               "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL"}) {
        if (!q.exec(QString::fromLatin1(pragma))) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

bool Database::openPostgres(const QUrl &url, QString *error)
{
    const auto address = readPostgresAddress(url, error);
    if (!address)
        return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    if (!db.isValid()) {
        *error = QStringLiteral("the PostgreSQL driver of Qt Sql is not installed");
        return false;
    }
    db.setHostName(address->host);
    if (address->port > 0)
        db.setPort(address->port);
    db.setUserName(address->userName);
    db.setPassword(address->password);
    db.setDatabaseName(address->databaseName);
    db.setConnectOptions(address->connectOptions);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    m_postgres = true;
    m_reopenable = true;
    m_schema = address->schema;
    startSession(error);
    QSqlQuery q(db);
    if (!m_schema.isEmpty() &&
        !q.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(m_schema))) {
        *error = q.lastError().text();
        return false;
    }
    return migrate(db, true, error);
}

} // namespace tesmo::service
