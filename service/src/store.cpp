#include "store.h"

#include "secrets.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <vector>

namespace tesmo::service {

namespace {

// Each step takes the schema from the version before it to its own number.
const std::vector<std::vector<const char *>> migrations = {
    {
        "CREATE TABLE users ("
        " id INTEGER PRIMARY KEY,"
        " account TEXT NOT NULL UNIQUE,"
        " username TEXT UNIQUE COLLATE NOCASE,"
        " email TEXT UNIQUE COLLATE NOCASE,"
        " display_name TEXT,"
        " password_hash TEXT NOT NULL,"
        " created_at TEXT NOT NULL)",
        "CREATE TABLE access_tokens ("
        " hash TEXT PRIMARY KEY,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " family TEXT NOT NULL,"
        " expires_at INTEGER NOT NULL)",
        "CREATE INDEX access_tokens_family ON access_tokens(family)",
        "CREATE TABLE refresh_tokens ("
        " id INTEGER PRIMARY KEY,"
        " hash TEXT NOT NULL UNIQUE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " family TEXT NOT NULL,"
        " expires_at INTEGER NOT NULL,"
        " rotated INTEGER NOT NULL DEFAULT 0,"
        " revoked INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX refresh_tokens_family ON refresh_tokens(family)",
        "CREATE TABLE messages ("
        " seq INTEGER PRIMARY KEY,"
        " id TEXT NOT NULL UNIQUE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " title TEXT NOT NULL,"
        " body TEXT NOT NULL,"
        " level TEXT NOT NULL,"
        " source_name TEXT NOT NULL,"
        " title_fold TEXT NOT NULL,"
        " body_fold TEXT NOT NULL,"
        " source_fold TEXT NOT NULL,"
        " created_at TEXT NOT NULL,"
        " read_at TEXT)",
        "CREATE INDEX messages_user ON messages(user_id, seq)",
        "CREATE TABLE applications ("
        " client_id TEXT PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " description TEXT NOT NULL,"
        " key_hash TEXT NOT NULL UNIQUE,"
        " created_at TEXT NOT NULL)",
        "CREATE TABLE redirect_uris ("
        " client_id TEXT NOT NULL REFERENCES applications(client_id) ON DELETE CASCADE,"
        " uri TEXT NOT NULL,"
        " PRIMARY KEY (client_id, uri))",
        "CREATE TABLE authorization_codes ("
        " hash TEXT PRIMARY KEY,"
        " client_id TEXT NOT NULL,"
        " redirect_uri TEXT NOT NULL,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " code_challenge TEXT NOT NULL,"
        " expires_at INTEGER NOT NULL,"
        " used INTEGER NOT NULL DEFAULT 0)",
    },
    {
        // Access tokens of client applications: they read the account number
        // and nothing else, so they live apart from the sign-in tokens.
        "CREATE TABLE client_tokens ("
        " hash TEXT PRIMARY KEY,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " client_id TEXT NOT NULL,"
        " code_hash TEXT NOT NULL,"
        " expires_at INTEGER NOT NULL)",
        "CREATE INDEX client_tokens_code ON client_tokens(code_hash)",
    },
};
const int schemaVersion = int(migrations.size());

// The same schema in PostgreSQL's words. Account names compare without case
// through unique indexes on lower().
const std::vector<std::vector<const char *>> postgresMigrations = {
    {
        "CREATE TABLE users ("
        " id BIGSERIAL PRIMARY KEY,"
        " account TEXT NOT NULL UNIQUE,"
        " username TEXT,"
        " email TEXT,"
        " display_name TEXT,"
        " password_hash TEXT NOT NULL,"
        " created_at TEXT NOT NULL)",
        "CREATE UNIQUE INDEX users_username ON users (lower(username))",
        "CREATE UNIQUE INDEX users_email ON users (lower(email))",
        "CREATE TABLE access_tokens ("
        " hash TEXT PRIMARY KEY,"
        " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " family TEXT NOT NULL,"
        " expires_at BIGINT NOT NULL)",
        "CREATE INDEX access_tokens_family ON access_tokens(family)",
        "CREATE TABLE refresh_tokens ("
        " id BIGSERIAL PRIMARY KEY,"
        " hash TEXT NOT NULL UNIQUE,"
        " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " family TEXT NOT NULL,"
        " expires_at BIGINT NOT NULL,"
        " rotated INTEGER NOT NULL DEFAULT 0,"
        " revoked INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX refresh_tokens_family ON refresh_tokens(family)",
        "CREATE TABLE messages ("
        " seq BIGSERIAL PRIMARY KEY,"
        " id TEXT NOT NULL UNIQUE,"
        " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " title TEXT NOT NULL,"
        " body TEXT NOT NULL,"
        " level TEXT NOT NULL,"
        " source_name TEXT NOT NULL,"
        " title_fold TEXT NOT NULL,"
        " body_fold TEXT NOT NULL,"
        " source_fold TEXT NOT NULL,"
        " created_at TEXT NOT NULL,"
        " read_at TEXT)",
        "CREATE INDEX messages_user ON messages(user_id, seq)",
        "CREATE TABLE applications ("
        " client_id TEXT PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " description TEXT NOT NULL,"
        " key_hash TEXT NOT NULL UNIQUE,"
        " created_at TEXT NOT NULL)",
        "CREATE TABLE redirect_uris ("
        " client_id TEXT NOT NULL REFERENCES applications(client_id) ON DELETE CASCADE,"
        " uri TEXT NOT NULL,"
        " PRIMARY KEY (client_id, uri))",
        "CREATE TABLE authorization_codes ("
        " hash TEXT PRIMARY KEY,"
        " client_id TEXT NOT NULL,"
        " redirect_uri TEXT NOT NULL,"
        " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " code_challenge TEXT NOT NULL,"
        " expires_at BIGINT NOT NULL,"
        " used INTEGER NOT NULL DEFAULT 0)",
    },
    {
        "CREATE TABLE client_tokens ("
        " hash TEXT PRIMARY KEY,"
        " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " client_id TEXT NOT NULL,"
        " code_hash TEXT NOT NULL,"
        " expires_at BIGINT NOT NULL)",
        "CREATE INDEX client_tokens_code ON client_tokens(code_hash)",
    },
};

QString isoText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime fromIso(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> textOrNone(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

const char *const userColumns =
    "SELECT id, account, username, email, display_name, password_hash FROM users ";

User readUser(const QSqlQuery &q)
{
    User user;
    user.id = q.value(0).toLongLong();
    user.account = q.value(1).toString();
    user.username = textOrNone(q.value(2));
    user.email = textOrNone(q.value(3));
    user.displayName = textOrNone(q.value(4));
    user.passwordHash = q.value(5).toString().toUtf8();
    return user;
}

const char *const messageColumns = "SELECT user_id, id, title, body, level, source_name, "
                                   "created_at, read_at FROM messages ";

Message readMessage(const QSqlQuery &q)
{
    Message m;
    m.userId = q.value(0).toLongLong();
    m.id = q.value(1).toString();
    m.title = q.value(2).toString();
    m.body = q.value(3).toString();
    m.level = q.value(4).toString();
    m.sourceName = q.value(5).toString();
    m.createdAt = fromIso(q.value(6).toString());
    if (!q.value(7).isNull())
        m.readAt = fromIso(q.value(7).toString());
    return m;
}

void require(QSqlQuery &q)
{
    if (!q.exec())
        throw StoreUnavailable();
}

QSqlQuery prepared(const QString &connection, const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    q.setForwardOnly(true);
    q.prepare(sql);
    return q;
}

} // namespace

QJsonObject Message::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("body"), body},
        {QStringLiteral("level"), level},
        {QStringLiteral("source_name"), sourceName},
        {QStringLiteral("created_at"), isoText(createdAt)},
        {QStringLiteral("read_at"), readAt ? QJsonValue(isoText(*readAt)) : QJsonValue()},
    };
}

Store::Store() : m_connection(QStringLiteral("tesmo-store-") + secrets::randomHex(8)) {}

Store::~Store()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool Store::open(const QString &path, QString *error)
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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON",
                               "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL"}) {
        if (!q.exec(QString::fromLatin1(pragma))) {
            *error = q.lastError().text();
            return false;
        }
    }
    return migrate(error);
}

bool Store::openPostgres(const QUrl &url, QString *error)
{
    // postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?schema=NAME&sslmode=…]
    const QUrlQuery query(url);
    QStringList options;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        static const QStringList passed = {
            QStringLiteral("sslmode"),         QStringLiteral("sslrootcert"),
            QStringLiteral("sslcert"),         QStringLiteral("sslkey"),
            QStringLiteral("connect_timeout"), QStringLiteral("application_name")};
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
        if (key == QLatin1String("schema"))
            continue;
        if (!passed.contains(key) || !plain.match(value).hasMatch()) {
            *error = QStringLiteral("unsupported database option %1").arg(key);
            return false;
        }
        options << key + u'=' + value;
    }
    // The schema name becomes part of SQL text and of the channel name.
    static const QRegularExpression identifier(QStringLiteral("^[a-z_][a-z0-9_]{0,40}$"));
    const QString schema = query.queryItemValue(QStringLiteral("schema"));
    if (!schema.isEmpty() && !identifier.match(schema).hasMatch()) {
        *error = QStringLiteral("the schema name takes lower-case letters, digits and _");
        return false;
    }
    if (!schema.isEmpty())
        options << QStringLiteral("options=-csearch_path=") + schema;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    if (!db.isValid()) {
        *error = QStringLiteral("the PostgreSQL driver of Qt Sql is not installed");
        return false;
    }
    db.setHostName(url.host());
    if (url.port() > 0)
        db.setPort(url.port());
    db.setUserName(url.userName());
    db.setPassword(url.password());
    db.setDatabaseName(url.path().mid(1));
    db.setConnectOptions(options.join(u';'));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    m_postgres = true;
    m_channel = QStringLiteral("tesmo_events") + (schema.isEmpty() ? QString() : u'_' + schema);
    QSqlQuery q(db);
    // "already exists, skipping" and the like are no news to an operator.
    q.exec(QStringLiteral("SET client_min_messages TO warning"));
    if (!schema.isEmpty() &&
        !q.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(schema))) {
        *error = q.lastError().text();
        return false;
    }
    return migrate(error);
}

bool Store::migrate(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    db.transaction();
    auto failed = [&] {
        *error = q.lastError().text();
        db.rollback();
        return false;
    };
    if (m_postgres) {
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
    const auto &steps = m_postgres ? postgresMigrations : migrations;
    for (int step = version; step < schemaVersion; ++step)
        for (const char *statement : steps.at(step))
            if (!q.exec(QString::fromLatin1(statement)))
                return failed();
    if (version != schemaVersion) {
        const bool written =
            m_postgres ? q.exec(QStringLiteral("DELETE FROM schema_version")) &&
                             q.exec(QStringLiteral("INSERT INTO schema_version VALUES (%1)")
                                        .arg(schemaVersion))
                       : q.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
        if (!written)
            return failed();
    }
    return db.commit();
}

bool Store::isShared() const
{
    return m_postgres;
}

bool Store::notify(const QByteArray &payload)
{
    QSqlQuery q = prepared(m_connection, QStringLiteral("SELECT pg_notify(?, ?)"));
    q.addBindValue(m_channel);
    q.addBindValue(QString::fromUtf8(payload));
    return q.exec();
}

bool Store::listen(QObject *context, std::function<void(const QByteArray &)> handler)
{
    QSqlDriver *driver = QSqlDatabase::database(m_connection).driver();
    if (!driver->subscribeToNotification(m_channel))
        return false;
    QObject::connect(
        driver, &QSqlDriver::notification, context,
        [channel = m_channel, handler = std::move(handler)](
            const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
            if (name == channel)
                handler(payload.toString().toUtf8());
        });
    return true;
}

bool Store::transaction()
{
    return QSqlDatabase::database(m_connection).transaction();
}

bool Store::commit()
{
    return QSqlDatabase::database(m_connection).commit();
}

void Store::rollback()
{
    QSqlDatabase::database(m_connection).rollback();
}

#define PREPARE(sql) prepared(m_connection, QString::fromLatin1(sql))

std::optional<User> Store::userById(qint64 id)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + "WHERE id = ?");
    q.addBindValue(id);
    require(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByAccount(const QString &account)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + "WHERE account = ?");
    q.addBindValue(account);
    if (q.exec() && q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByEmail(const QString &email)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) +
                          (m_postgres ? "WHERE lower(email) = lower(?)" : "WHERE email = ?"));
    q.addBindValue(email);
    if (q.exec() && q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByUsername(const QString &username)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) +
                          (m_postgres ? "WHERE lower(username) = lower(?)" : "WHERE username = ?"));
    q.addBindValue(username);
    if (q.exec() && q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::createUser(const std::optional<QString> &username,
                                      const std::optional<QString> &email,
                                      const std::optional<QString> &displayName,
                                      const QByteArray &passwordHash, const QDateTime &now)
{
    if (username && userByUsername(*username))
        return std::nullopt;
    if (email && userByEmail(*email))
        return std::nullopt;
    // A clash of random account numbers is rare; try again with a new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString account = secrets::randomAccountNumber();
        if (userByAccount(account))
            continue;
        QSqlQuery q = PREPARE("INSERT INTO users (account, username, email, display_name, "
                              "password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?) "
                              "RETURNING id");
        q.addBindValue(account);
        q.addBindValue(optionalText(username));
        q.addBindValue(optionalText(email));
        q.addBindValue(optionalText(displayName));
        q.addBindValue(QString::fromUtf8(passwordHash));
        q.addBindValue(isoText(now));
        if (!q.exec() || !q.next())
            return std::nullopt;
        const qint64 id = q.value(0).toLongLong();
        q.finish();
        return userById(id);
    }
    return std::nullopt;
}

bool Store::isEmpty()
{
    QSqlQuery q =
        PREPARE("SELECT (SELECT COUNT(*) FROM users) + (SELECT COUNT(*) FROM applications)");
    return q.exec() && q.next() && q.value(0).toLongLong() == 0;
}

bool Store::insertAccessToken(const QString &hash, qint64 userId, const QString &family,
                              const QDateTime &expiresAt)
{
    QSqlQuery q = PREPARE(
        "INSERT INTO access_tokens (hash, user_id, family, expires_at) VALUES (?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(family);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    return q.exec();
}

std::optional<AccessGrant> Store::accessGrant(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = PREPARE("SELECT user_id, family, hash FROM access_tokens "
                          "WHERE hash = ? AND expires_at > ?");
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    require(q);
    if (!q.next() || !secrets::equal(q.value(2).toString(), hash))
        return std::nullopt;
    return AccessGrant{q.value(0).toLongLong(), q.value(1).toString()};
}

bool Store::insertRefreshToken(const QString &hash, qint64 userId, const QString &family,
                               const QDateTime &expiresAt)
{
    QSqlQuery q = PREPARE(
        "INSERT INTO refresh_tokens (hash, user_id, family, expires_at) VALUES (?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(family);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    return q.exec();
}

std::optional<RefreshRecord> Store::refreshToken(const QString &hash)
{
    QSqlQuery q = PREPARE("SELECT id, user_id, family, expires_at, rotated, revoked, hash "
                          "FROM refresh_tokens WHERE hash = ?");
    q.addBindValue(hash);
    require(q);
    if (!q.next() || !secrets::equal(q.value(6).toString(), hash))
        return std::nullopt;
    RefreshRecord r;
    r.id = q.value(0).toLongLong();
    r.userId = q.value(1).toLongLong();
    r.family = q.value(2).toString();
    r.expiresAt = QDateTime::fromMSecsSinceEpoch(q.value(3).toLongLong(), Qt::UTC);
    r.rotated = q.value(4).toBool();
    r.revoked = q.value(5).toBool();
    return r;
}

bool Store::markRefreshRotated(qint64 id)
{
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET rotated = 1 WHERE id = ? AND rotated = 0");
    q.addBindValue(id);
    return q.exec() && q.numRowsAffected() > 0;
}

void Store::pruneExpiredTokens(const QDateTime &now)
{
    for (const char *sql : {"DELETE FROM access_tokens WHERE expires_at <= ?",
                            "DELETE FROM refresh_tokens WHERE expires_at <= ?",
                            "DELETE FROM client_tokens WHERE expires_at <= ?"}) {
        QSqlQuery q = PREPARE(sql);
        q.addBindValue(now.toMSecsSinceEpoch());
        q.exec();
    }
}

bool Store::revokeFamily(const QString &family)
{
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET revoked = 1 WHERE family = ?");
    q.addBindValue(family);
    QSqlQuery a = PREPARE("DELETE FROM access_tokens WHERE family = ?");
    a.addBindValue(family);
    return q.exec() && a.exec();
}

std::optional<Message> Store::insertMessage(qint64 userId, const QString &title,
                                            const QString &body, const QString &level,
                                            const QString &sourceName, const QDateTime &now)
{
    Message m;
    m.userId = userId;
    m.id = secrets::randomHex(12);
    m.title = title;
    m.body = body;
    m.level = level;
    m.sourceName = sourceName;
    m.createdAt = now.toUTC();
    QSqlQuery q = PREPARE("INSERT INTO messages (id, user_id, title, body, level, source_name, "
                          "title_fold, body_fold, source_fold, created_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A null QString binds as SQL NULL; the columns hold empty text instead.
    auto text = [](const QString &s) { return s.isNull() ? QStringLiteral("") : s; };
    q.addBindValue(m.id);
    q.addBindValue(userId);
    q.addBindValue(text(title));
    q.addBindValue(text(body));
    q.addBindValue(text(level));
    q.addBindValue(text(sourceName));
    q.addBindValue(text(title.toCaseFolded()));
    q.addBindValue(text(body.toCaseFolded()));
    q.addBindValue(text(sourceName.toCaseFolded()));
    q.addBindValue(isoText(m.createdAt));
    if (!q.exec())
        return std::nullopt;
    // What the record says is what was stored (milliseconds).
    m.createdAt = fromIso(isoText(m.createdAt));
    return m;
}

QList<Message> Store::messages(qint64 userId, const MessageFilter &filter, int page, int pageSize,
                               MessageCounts *counts)
{
    // instr() rather than LIKE: the user's text has no wildcards to escape.
    const QString contains =
        m_postgres ? QStringLiteral("strpos(%1, %2) > 0") : QStringLiteral("instr(%1, %2) > 0");
    QString where = QStringLiteral("WHERE user_id = :user");
    if (filter.unreadOnly)
        where += QStringLiteral(" AND read_at IS NULL");
    if (!filter.query.isEmpty())
        where += QStringLiteral(" AND (") +
                 contains.arg(QStringLiteral("title_fold"), QStringLiteral(":q1")) +
                 QStringLiteral(" OR ") +
                 contains.arg(QStringLiteral("body_fold"), QStringLiteral(":q2")) + u')';
    if (!filter.source.isEmpty())
        where += QStringLiteral(" AND ") +
                 contains.arg(QStringLiteral("source_fold"), QStringLiteral(":source"));
    if (!filter.level.isEmpty())
        where += QStringLiteral(" AND level = :level");

    auto bind = [&](QSqlQuery &q) {
        q.bindValue(QStringLiteral(":user"), userId);
        if (!filter.query.isEmpty()) {
            q.bindValue(QStringLiteral(":q1"), filter.query);
            q.bindValue(QStringLiteral(":q2"), filter.query);
        }
        if (!filter.source.isEmpty())
            q.bindValue(QStringLiteral(":source"), filter.source);
        if (!filter.level.isEmpty())
            q.bindValue(QStringLiteral(":level"), filter.level);
    };

    QList<Message> items;
    QSqlQuery q = prepared(m_connection,
                           QString::fromLatin1(messageColumns) + where +
                               QStringLiteral(" ORDER BY seq DESC LIMIT :limit OFFSET :offset"));
    bind(q);
    q.bindValue(QStringLiteral(":limit"), pageSize);
    q.bindValue(QStringLiteral(":offset"), qint64(page - 1) * pageSize);
    if (q.exec())
        while (q.next())
            items.append(readMessage(q));

    QSqlQuery total =
        prepared(m_connection, QStringLiteral("SELECT COUNT(*) FROM messages ") + where);
    bind(total);
    counts->total = total.exec() && total.next() ? total.value(0).toInt() : 0;

    QSqlQuery all =
        PREPARE("SELECT COUNT(*), COALESCE(SUM(CASE WHEN read_at IS NULL THEN 1 ELSE 0 END), 0) "
                "FROM messages "
                "WHERE user_id = ?");
    all.addBindValue(userId);
    if (all.exec() && all.next()) {
        counts->allTotal = all.value(0).toInt();
        counts->unreadTotal = all.value(1).toInt();
    }
    return items;
}

std::optional<Message> Store::message(qint64 userId, const QString &id)
{
    QSqlQuery q = PREPARE(QByteArray(messageColumns) + "WHERE user_id = ? AND id = ?");
    q.addBindValue(userId);
    q.addBindValue(id);
    if (q.exec() && q.next())
        return readMessage(q);
    return std::nullopt;
}

bool Store::setMessageRead(qint64 userId, const QString &id, const QDateTime &now)
{
    QSqlQuery q = PREPARE("UPDATE messages SET read_at = ? "
                          "WHERE user_id = ? AND id = ? AND read_at IS NULL");
    q.addBindValue(isoText(now));
    q.addBindValue(userId);
    q.addBindValue(id);
    return q.exec() && q.numRowsAffected() > 0;
}

bool Store::deleteMessage(qint64 userId, const QString &id)
{
    QSqlQuery q = PREPARE("DELETE FROM messages WHERE user_id = ? AND id = ?");
    q.addBindValue(userId);
    q.addBindValue(id);
    return q.exec() && q.numRowsAffected() > 0;
}

bool Store::createApplication(const Application &app, const QStringList &redirectUris,
                              const QString &keyHash, const QDateTime &now)
{
    if (!transaction())
        return false;
    QSqlQuery q = PREPARE("INSERT INTO applications (client_id, name, description, key_hash, "
                          "created_at) VALUES (?, ?, ?, ?, ?)");
    q.addBindValue(app.clientId);
    q.addBindValue(app.name);
    // A null QString binds as SQL NULL; no description is the empty text.
    q.addBindValue(app.description.isNull() ? QStringLiteral("") : app.description);
    q.addBindValue(keyHash);
    q.addBindValue(isoText(now));
    bool ok = q.exec();
    for (const QString &uri : redirectUris) {
        if (!ok)
            break;
        QSqlQuery r = PREPARE("INSERT INTO redirect_uris (client_id, uri) VALUES (?, ?) "
                              "ON CONFLICT DO NOTHING");
        r.addBindValue(app.clientId);
        r.addBindValue(uri);
        ok = r.exec();
    }
    if (!ok) {
        rollback();
        return false;
    }
    return commit();
}

std::optional<Application> Store::application(const QString &clientId)
{
    QSqlQuery q =
        PREPARE("SELECT client_id, name, description FROM applications WHERE client_id = ?");
    q.addBindValue(clientId);
    if (q.exec() && q.next())
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

std::optional<Application> Store::applicationByKeyHash(const QString &keyHash)
{
    QSqlQuery q = PREPARE(
        "SELECT client_id, name, description, key_hash FROM applications WHERE key_hash = ?");
    q.addBindValue(keyHash);
    require(q);
    if (q.next() && secrets::equal(q.value(3).toString(), keyHash))
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

bool Store::hasRedirectUri(const QString &clientId, const QString &uri)
{
    QSqlQuery q = PREPARE("SELECT 1 FROM redirect_uris WHERE client_id = ? AND uri = ?");
    q.addBindValue(clientId);
    q.addBindValue(uri);
    return q.exec() && q.next();
}

QStringList Store::redirectUris(const QString &clientId)
{
    QStringList uris;
    QSqlQuery q = PREPARE("SELECT uri FROM redirect_uris WHERE client_id = ? ORDER BY uri");
    q.addBindValue(clientId);
    if (q.exec())
        while (q.next())
            uris << q.value(0).toString();
    return uris;
}

bool Store::setApplicationKeyHash(const QString &clientId, const QString &keyHash)
{
    QSqlQuery q = PREPARE("UPDATE applications SET key_hash = ? WHERE client_id = ?");
    q.addBindValue(keyHash);
    q.addBindValue(clientId);
    return q.exec() && q.numRowsAffected() > 0;
}

bool Store::insertCode(const QString &hash, const AuthorizationCode &code)
{
    QSqlQuery q = PREPARE("INSERT INTO authorization_codes (hash, client_id, redirect_uri, "
                          "user_id, code_challenge, expires_at) VALUES (?, ?, ?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(code.clientId);
    q.addBindValue(code.redirectUri);
    q.addBindValue(code.userId);
    q.addBindValue(code.codeChallenge);
    q.addBindValue(code.expiresAt.toMSecsSinceEpoch());
    return q.exec();
}

std::optional<AuthorizationCode> Store::takeCode(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = PREPARE("SELECT client_id, redirect_uri, user_id, code_challenge, expires_at, "
                          "used, hash FROM authorization_codes WHERE hash = ?");
    q.addBindValue(hash);
    if (!q.exec() || !q.next() || !secrets::equal(q.value(6).toString(), hash))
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
    QSqlQuery mark = PREPARE("UPDATE authorization_codes SET used = 1 WHERE hash = ? AND used = 0");
    mark.addBindValue(hash);
    if (!mark.exec())
        return std::nullopt;
    if (mark.numRowsAffected() == 0)
        code.used = true;
    // Expired codes are of no further use to anyone.
    QSqlQuery prune = PREPARE("DELETE FROM authorization_codes WHERE expires_at < ?");
    prune.addBindValue(now.addDays(-1).toMSecsSinceEpoch());
    prune.exec();
    return code;
}

bool Store::insertClientToken(const QString &hash, qint64 userId, const QString &clientId,
                              const QString &codeHash, const QDateTime &expiresAt)
{
    QSqlQuery q = PREPARE("INSERT INTO client_tokens (hash, user_id, client_id, code_hash, "
                          "expires_at) VALUES (?, ?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(clientId);
    q.addBindValue(codeHash);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    return q.exec();
}

std::optional<qint64> Store::clientTokenUser(const QString &hash, const QDateTime &now)
{
    QSqlQuery q =
        PREPARE("SELECT user_id, hash FROM client_tokens WHERE hash = ? AND expires_at > ?");
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    require(q);
    if (!q.next() || !secrets::equal(q.value(1).toString(), hash))
        return std::nullopt;
    return q.value(0).toLongLong();
}

void Store::revokeClientTokensOfCode(const QString &codeHash)
{
    QSqlQuery q = PREPARE("DELETE FROM client_tokens WHERE code_hash = ?");
    q.addBindValue(codeHash);
    q.exec();
}

} // namespace tesmo::service
