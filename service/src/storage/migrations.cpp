#include "storage/migrations.h"

#include "common/text_match.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <vector>

namespace tesmo::service {

namespace {

// Each step takes the schema from the version before it to its own number.
// One text for both databases: %KEY%, %BIGINT% and %NOCASE% take each one's
// words. PostgreSQL compares account names without case through unique
// indexes on lower() instead.
enum class Dialect
{
    Both,
    Sqlite,
    Postgres
};

struct Statement
{
    const char *sql;
    Dialect only = Dialect::Both;
    // A step SQL cannot say: Qt's text rules, row by row.
    bool (*code)(QSqlDatabase &db, QString *error) = nullptr;
};

bool rekeyMessages(QSqlDatabase &db, QString *error);

const std::vector<std::vector<Statement>> migrations = {
    {
        {"CREATE TABLE users ("
         " id %KEY%,"
         " account TEXT NOT NULL UNIQUE,"
         " username TEXT%NOCASE%,"
         " email TEXT%NOCASE%,"
         " display_name TEXT,"
         " password_hash TEXT NOT NULL,"
         " created_at TEXT NOT NULL)"},
        {"CREATE UNIQUE INDEX users_username ON users (lower(username))", Dialect::Postgres},
        {"CREATE UNIQUE INDEX users_email ON users (lower(email))", Dialect::Postgres},
        {"CREATE TABLE access_tokens ("
         " hash TEXT PRIMARY KEY,"
         " user_id %BIGINT% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " family TEXT NOT NULL,"
         " expires_at %BIGINT% NOT NULL)"},
        {"CREATE INDEX access_tokens_family ON access_tokens(family)"},
        {"CREATE TABLE refresh_tokens ("
         " id %KEY%,"
         " hash TEXT NOT NULL UNIQUE,"
         " user_id %BIGINT% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " family TEXT NOT NULL,"
         " expires_at %BIGINT% NOT NULL,"
         " rotated INTEGER NOT NULL DEFAULT 0,"
         " revoked INTEGER NOT NULL DEFAULT 0)"},
        {"CREATE INDEX refresh_tokens_family ON refresh_tokens(family)"},
        {"CREATE TABLE messages ("
         " seq %KEY%,"
         " id TEXT NOT NULL UNIQUE,"
         " user_id %BIGINT% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " title TEXT NOT NULL,"
         " body TEXT NOT NULL,"
         " level TEXT NOT NULL,"
         " source_name TEXT NOT NULL,"
         " title_fold TEXT NOT NULL,"
         " body_fold TEXT NOT NULL,"
         " source_fold TEXT NOT NULL,"
         " created_at TEXT NOT NULL,"
         " read_at TEXT)"},
        {"CREATE INDEX messages_user ON messages(user_id, seq)"},
        {"CREATE TABLE applications ("
         " client_id TEXT PRIMARY KEY,"
         " name TEXT NOT NULL,"
         " description TEXT NOT NULL,"
         " key_hash TEXT NOT NULL UNIQUE,"
         " created_at TEXT NOT NULL)"},
        {"CREATE TABLE redirect_uris ("
         " client_id TEXT NOT NULL REFERENCES applications(client_id) ON DELETE CASCADE,"
         " uri TEXT NOT NULL,"
         " PRIMARY KEY (client_id, uri))"},
        {"CREATE TABLE authorization_codes ("
         " hash TEXT PRIMARY KEY,"
         " client_id TEXT NOT NULL,"
         " redirect_uri TEXT NOT NULL,"
         " user_id %BIGINT% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " code_challenge TEXT NOT NULL,"
         " expires_at %BIGINT% NOT NULL,"
         " used INTEGER NOT NULL DEFAULT 0)"},
    },
    {
        // Access tokens of client applications: they read the account number
        // and nothing else, so they live apart from the sign-in tokens.
        {"CREATE TABLE client_tokens ("
         " hash TEXT PRIMARY KEY,"
         " user_id %BIGINT% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " client_id TEXT NOT NULL,"
         " code_hash TEXT NOT NULL,"
         " expires_at %BIGINT% NOT NULL)"},
        {"CREATE INDEX client_tokens_code ON client_tokens(code_hash)"},
    },
    {
        // The clean-ups run on every sign-in: they must not read whole tables.
        {"CREATE INDEX access_tokens_expiry ON access_tokens(expires_at)"},
        {"CREATE INDEX refresh_tokens_expiry ON refresh_tokens(expires_at)"},
        {"CREATE INDEX client_tokens_expiry ON client_tokens(expires_at)"},
        {"CREATE INDEX authorization_codes_expiry ON authorization_codes(expires_at)"},
    },
    {
        // A refresh token just rotated may come back once its answer was
        // lost: the pair it gave is kept, sealed with it, for that while.
        {"ALTER TABLE refresh_tokens ADD COLUMN rotated_at %BIGINT%"},
        {"ALTER TABLE refresh_tokens ADD COLUMN successor TEXT"},
        {"CREATE INDEX refresh_tokens_successors ON refresh_tokens(rotated_at)"
         " WHERE successor IS NOT NULL"},
    },
    {
        // Search and the source filter follow the client's letter-case rule
        // (lower-casing, not case folding): the stored keys are made again.
        {nullptr, Dialect::Both, &rekeyMessages},
    },
};
const int schemaVersion = int(migrations.size());

bool rekeyMessages(QSqlDatabase &db, QString *error)
{
    // In batches by id, so that a large table is never held whole.
    QSqlQuery read(db);
    QSqlQuery write(db);
    if (!write.prepare(QStringLiteral("UPDATE messages SET title_fold = ?, body_fold = ?, "
                                      "source_fold = ? WHERE id = ?"))) {
        *error = write.lastError().text();
        return false;
    }
    QString after = QStringLiteral(""); // not null: "id > NULL" holds for no row
    for (;;) {
        read.setForwardOnly(true);
        if (!read.prepare(QStringLiteral("SELECT id, title, body, source_name FROM messages "
                                         "WHERE id > ? ORDER BY id LIMIT 500"))) {
            *error = read.lastError().text();
            return false;
        }
        read.addBindValue(after);
        if (!read.exec()) {
            *error = read.lastError().text();
            return false;
        }
        struct Row
        {
            QString id, title, body, source;
        };
        std::vector<Row> rows;
        while (read.next())
            rows.push_back({read.value(0).toString(), read.value(1).toString(),
                            read.value(2).toString(), read.value(3).toString()});
        read.finish();
        if (rows.empty())
            return true;
        for (const Row &row : rows) {
            write.addBindValue(matchKey(row.title));
            write.addBindValue(matchKey(row.body));
            write.addBindValue(matchKey(row.source));
            write.addBindValue(row.id);
            if (!write.exec()) {
                *error = write.lastError().text();
                return false;
            }
        }
        after = rows.back().id;
    }
}

QString schemaText(const char *sql, bool postgres)
{
    QString text = QString::fromLatin1(sql);
    text.replace(QLatin1String("%KEY%"), postgres ? QLatin1String("BIGSERIAL PRIMARY KEY")
                                                  : QLatin1String("INTEGER PRIMARY KEY"));
    text.replace(QLatin1String("%BIGINT%"),
                 postgres ? QLatin1String("BIGINT") : QLatin1String("INTEGER"));
    text.replace(QLatin1String("%NOCASE%"),
                 postgres ? QLatin1String("") : QLatin1String(" UNIQUE COLLATE NOCASE"));
    return text;
}

} // namespace

bool migrate(QSqlDatabase db, bool postgres, QString *error)
{
    QSqlQuery q(db);
    auto failed = [&] {
        *error = q.lastError().text();
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    if (postgres) {
        // Instances that start together migrate one after the other.
        if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7243001)")) ||
            !q.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) ||
            !q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) ||
            !q.next())
            return failed();
    } else if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        return failed();
    }
    const int version = q.value(0).toInt();
    q.finish();
    if (version > schemaVersion) {
        db.rollback();
        *error = QStringLiteral("database schema %1 is newer than this program").arg(version);
        return false;
    }
    const Dialect skipped = postgres ? Dialect::Sqlite : Dialect::Postgres;
    for (int step = version; step < schemaVersion; ++step) {
        for (const Statement &statement : migrations.at(step)) {
            if (statement.only == skipped)
                continue;
            if (statement.code) {
                if (!statement.code(db, error)) {
                    db.rollback();
                    return false;
                }
            } else if (!q.exec(schemaText(statement.sql, postgres))) {
                return failed();
            }
        }
    }
    if (version != schemaVersion) {
        const bool written =
            postgres ? q.exec(QStringLiteral("DELETE FROM schema_version")) &&
                           q.exec(QStringLiteral("INSERT INTO schema_version VALUES (%1)")
                                      .arg(schemaVersion))
                     : q.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
        if (!written)
            return failed();
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

} // namespace tesmo::service
