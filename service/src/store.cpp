#include "store.h"

#include "common/return_address.h"
#include "migrations.h"
#include "postgres_address.h"
#include "secrets.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

namespace tesmo::service {

namespace {

// How long a lost connection waits before the next attempt to open it.
constexpr int firstRetryMs = 500;
constexpr int lastRetryMs = 10000;
// The events connection has no requests to notice its loss: it is asked.
constexpr int watchIntervalMs = 2000;

// A write that lost to another one (a taken name), not a failing database.
bool isConflict(const QSqlError &error, bool postgres)
{
    const QString code = error.nativeErrorCode();
    // PostgreSQL's integrity class; SQLite's SQLITE_CONSTRAINT, plain or extended.
    if (postgres)
        return code.startsWith(QLatin1String("23"));
    return code == QLatin1String("19") || code == QLatin1String("2067") ||
           code == QLatin1String("1555");
}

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

Store::Store()
    : m_connection(QStringLiteral("tesmo-store-") + secrets::randomHex(8)),
      m_listenConnection(m_connection + QStringLiteral("-events")), m_retryDelayMs(firstRetryMs)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Store::reconnect);
    m_watch.setInterval(watchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &Store::watch);
}

Store::~Store()
{
    for (const QString &name : {m_listenConnection, m_connection}) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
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

bool Store::startSession(QString *error)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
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

bool Store::openPostgres(const QUrl &url, QString *error)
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
    const QString &schema = address->schema;
    m_channel = QStringLiteral("tesmo_events") + (schema.isEmpty() ? QString() : u'_' + schema);
    startSession(error);
    QSqlQuery q(db);
    if (!schema.isEmpty() &&
        !q.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(schema))) {
        *error = q.lastError().text();
        return false;
    }
    return migrate(db, true, error);
}

bool Store::isShared() const
{
    return m_postgres;
}

bool Store::isAvailable() const
{
    return !m_down;
}

bool Store::notify(const QByteArray &payload)
{
    if (m_down)
        return false;
    QSqlQuery q = prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    q.addBindValue(m_channel);
    q.addBindValue(QString::fromUtf8(payload));
    return execute(q);
}

bool Store::listen(QObject *context, std::function<void(const QByteArray &)> handler)
{
    m_listenContext = context;
    m_listenHandler = std::move(handler);
    QSqlDatabase::cloneDatabase(m_connection, m_listenConnection);
    if (!startListening())
        return false;
    m_watch.start();
    return true;
}

bool Store::startListening()
{
    QSqlDatabase db = QSqlDatabase::database(m_listenConnection, false);
    if (!db.isOpen() && !db.open())
        return false;
    QSqlDriver *driver = db.driver();
    if (!driver->subscribeToNotification(m_channel))
        return false;
    // The driver outlives a close and open: connect to it once.
    if (!m_notificationsConnected) {
        m_notificationsConnected = true;
        QObject::connect(
            driver, &QSqlDriver::notification, m_listenContext,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (name != m_channel || !m_listenHandler)
                    return;
                try {
                    m_listenHandler(payload.toString().toUtf8());
                } catch (const StoreUnavailable &) {
                    // Lost here; the streams end when the database is back.
                }
            });
    }
    return true;
}

void Store::watch()
{
    if (m_down)
        return;
    QSqlQuery q(QSqlDatabase::database(m_listenConnection, false));
    if (!q.exec(QStringLiteral("SELECT 1")))
        lose();
}

void Store::transaction()
{
    if (m_transactionDepth++ > 0)
        return;
    if (m_down) {
        m_transactionDepth = 0;
        throw StoreUnavailable();
    }
    if (!QSqlDatabase::database(m_connection, false).transaction()) {
        m_transactionDepth = 0;
        fail();
    }
}

void Store::commit()
{
    if (m_transactionDepth == 0)
        throw StoreUnavailable();
    if (--m_transactionDepth > 0)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.commit()) {
        db.rollback();
        fail();
    }
}

void Store::rollback()
{
    if (m_transactionDepth == 0)
        return;
    m_transactionDepth = 0;
    QSqlDatabase::database(m_connection, false).rollback();
}

QSqlQuery Store::prepare(const QString &sql)
{
    if (m_down)
        throw StoreUnavailable();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    return q;
}

bool Store::execute(QSqlQuery &q)
{
    if (q.exec())
        return true;
    checkConnection();
    return false;
}

void Store::run(QSqlQuery &q)
{
    if (!q.exec())
        fail();
}

void Store::fail()
{
    checkConnection();
    throw StoreUnavailable();
}

void Store::checkConnection()
{
    if (m_down)
        return;
    // A failed statement ends the transaction it was in; what failed it may
    // be the connection itself.
    rollback();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery probe(db);
    if (!db.isOpen() || !probe.exec(QStringLiteral("SELECT 1")))
        lose();
}

void Store::lose()
{
    if (m_down)
        return;
    m_down = true;
    m_transactionDepth = 0;
    m_watch.stop();
    for (const QString &name : {m_connection, m_listenConnection}) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    if (m_reopenable)
        m_retry.start(m_retryDelayMs);
}

void Store::reconnect()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString error;
    const bool listening = bool(m_listenHandler);
    if (db.open() && startSession(&error) && (!listening || startListening())) {
        m_down = false;
        m_retryDelayMs = firstRetryMs;
        if (listening) {
            m_watch.start();
            Q_EMIT eventsResumed();
        }
        return;
    }
    db.close();
    QSqlDatabase::database(m_listenConnection, false).close();
    m_retryDelayMs = std::min(m_retryDelayMs * 2, lastRetryMs);
    m_retry.start(m_retryDelayMs);
}

#define PREPARE(sql) prepare(QString::fromLatin1(sql))

std::optional<User> Store::userById(qint64 id)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + "WHERE id = ?");
    q.addBindValue(id);
    run(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByAccount(const QString &account)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + "WHERE account = ?");
    q.addBindValue(account);
    run(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByEmail(const QString &email)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) +
                          (m_postgres ? "WHERE lower(email) = lower(?)" : "WHERE email = ?"));
    q.addBindValue(email);
    run(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByUsername(const QString &username)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) +
                          (m_postgres ? "WHERE lower(username) = lower(?)" : "WHERE username = ?"));
    q.addBindValue(username);
    run(q);
    if (q.next())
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
        if (!q.exec()) {
            if (!isConflict(q.lastError(), m_postgres))
                fail();
            if (userByAccount(account))
                continue;
            // The name was taken in the meantime (by another instance): the
            // caller tells which.
            return std::nullopt;
        }
        if (!q.next())
            fail();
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
    run(q);
    return q.next() && q.value(0).toLongLong() == 0;
}

void Store::insertAccessToken(const QString &hash, qint64 userId, const QString &family,
                              const QDateTime &expiresAt)
{
    QSqlQuery q = PREPARE(
        "INSERT INTO access_tokens (hash, user_id, family, expires_at) VALUES (?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(family);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    run(q);
}

std::optional<AccessGrant> Store::accessGrant(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = PREPARE("SELECT user_id, family, hash FROM access_tokens "
                          "WHERE hash = ? AND expires_at > ?");
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    run(q);
    if (!q.next() || !secrets::equal(q.value(2).toString(), hash))
        return std::nullopt;
    return AccessGrant{q.value(0).toLongLong(), q.value(1).toString()};
}

void Store::insertRefreshToken(const QString &hash, qint64 userId, const QString &family,
                               const QDateTime &expiresAt)
{
    QSqlQuery q = PREPARE(
        "INSERT INTO refresh_tokens (hash, user_id, family, expires_at) VALUES (?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(family);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    run(q);
}

std::optional<RefreshRecord> Store::refreshToken(const QString &hash)
{
    QSqlQuery q = PREPARE("SELECT id, user_id, family, expires_at, rotated, revoked, hash, "
                          "rotated_at, successor FROM refresh_tokens WHERE hash = ?");
    q.addBindValue(hash);
    run(q);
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

bool Store::markRefreshRotated(qint64 id, const QDateTime &at, const QByteArray &successor)
{
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET rotated = 1, rotated_at = ?, successor = ? "
                          "WHERE id = ? AND rotated = 0");
    q.addBindValue(at.toMSecsSinceEpoch());
    q.addBindValue(QString::fromLatin1(successor.toBase64()));
    q.addBindValue(id);
    run(q);
    return q.numRowsAffected() > 0;
}

void Store::pruneExpiredTokens(const QDateTime &now, const QDateTime &successorsBefore)
{
    for (const char *sql : {"DELETE FROM access_tokens WHERE expires_at <= ?",
                            "DELETE FROM refresh_tokens WHERE expires_at <= ?",
                            "DELETE FROM client_tokens WHERE expires_at <= ?"}) {
        QSqlQuery q = PREPARE(sql);
        q.addBindValue(now.toMSecsSinceEpoch());
        run(q);
    }
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET successor = NULL "
                          "WHERE successor IS NOT NULL AND rotated_at <= ?");
    q.addBindValue(successorsBefore.toMSecsSinceEpoch());
    run(q);
}

void Store::revokeFamily(const QString &family)
{
    transaction();
    try {
        QSqlQuery q = PREPARE("UPDATE refresh_tokens SET revoked = 1 WHERE family = ?");
        q.addBindValue(family);
        run(q);
        QSqlQuery a = PREPARE("DELETE FROM access_tokens WHERE family = ?");
        a.addBindValue(family);
        run(a);
    } catch (...) {
        rollback();
        throw;
    }
    commit();
}

Message Store::insertMessage(qint64 userId, const QString &title, const QString &body,
                             const QString &level, const QString &sourceName, const QDateTime &now)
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
    run(q);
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
    QSqlQuery q = prepare(QString::fromLatin1(messageColumns) + where +
                          QStringLiteral(" ORDER BY seq DESC LIMIT :limit OFFSET :offset"));
    bind(q);
    q.bindValue(QStringLiteral(":limit"), pageSize);
    q.bindValue(QStringLiteral(":offset"), qint64(page - 1) * pageSize);
    run(q);
    while (q.next())
        items.append(readMessage(q));

    QSqlQuery total = prepare(QStringLiteral("SELECT COUNT(*) FROM messages ") + where);
    bind(total);
    run(total);
    counts->total = total.next() ? total.value(0).toInt() : 0;

    QSqlQuery all =
        PREPARE("SELECT COUNT(*), COALESCE(SUM(CASE WHEN read_at IS NULL THEN 1 ELSE 0 END), 0) "
                "FROM messages "
                "WHERE user_id = ?");
    all.addBindValue(userId);
    run(all);
    if (all.next()) {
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
    run(q);
    if (q.next())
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
    run(q);
    return q.numRowsAffected() > 0;
}

bool Store::deleteMessage(qint64 userId, const QString &id)
{
    QSqlQuery q = PREPARE("DELETE FROM messages WHERE user_id = ? AND id = ?");
    q.addBindValue(userId);
    q.addBindValue(id);
    run(q);
    return q.numRowsAffected() > 0;
}

bool Store::createApplication(const Application &app, const QStringList &redirectUris,
                              const QString &keyHash, const QDateTime &now)
{
    transaction();
    QSqlQuery q = PREPARE("INSERT INTO applications (client_id, name, description, key_hash, "
                          "created_at) VALUES (?, ?, ?, ?, ?)");
    q.addBindValue(app.clientId);
    q.addBindValue(app.name);
    // A null QString binds as SQL NULL; no description is the empty text.
    q.addBindValue(app.description.isNull() ? QStringLiteral("") : app.description);
    q.addBindValue(keyHash);
    q.addBindValue(isoText(now));
    if (!q.exec()) {
        const bool taken = isConflict(q.lastError(), m_postgres);
        rollback();
        if (taken)
            return false;
        fail();
    }
    try {
        for (const QString &uri : redirectUris)
            insertRedirectUri(app.clientId, uri);
    } catch (...) {
        rollback();
        throw;
    }
    commit();
    return true;
}

std::optional<Application> Store::application(const QString &clientId)
{
    QSqlQuery q =
        PREPARE("SELECT client_id, name, description FROM applications WHERE client_id = ?");
    q.addBindValue(clientId);
    run(q);
    if (q.next())
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

std::optional<Application> Store::applicationByKeyHash(const QString &keyHash)
{
    QSqlQuery q = PREPARE(
        "SELECT client_id, name, description, key_hash FROM applications WHERE key_hash = ?");
    q.addBindValue(keyHash);
    run(q);
    if (q.next() && secrets::equal(q.value(3).toString(), keyHash))
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

bool Store::hasRedirectUri(const QString &clientId, const QString &uri)
{
    QSqlQuery q = PREPARE("SELECT 1 FROM redirect_uris WHERE client_id = ? AND uri = ?");
    q.addBindValue(clientId);
    q.addBindValue(uri);
    run(q);
    return q.next();
}

QStringList Store::redirectUris(const QString &clientId)
{
    QStringList uris;
    QSqlQuery q = PREPARE("SELECT uri FROM redirect_uris WHERE client_id = ? ORDER BY uri");
    q.addBindValue(clientId);
    run(q);
    while (q.next())
        uris << q.value(0).toString();
    return uris;
}

void Store::insertRedirectUri(const QString &clientId, const QString &uri)
{
    QSqlQuery q = PREPARE("INSERT INTO redirect_uris (client_id, uri) VALUES (?, ?) "
                          "ON CONFLICT DO NOTHING");
    q.addBindValue(clientId);
    q.addBindValue(uri);
    run(q);
}

void Store::normaliseRedirectUris()
{
    QList<QPair<QString, QString>> rows;
    QSqlQuery q = PREPARE("SELECT client_id, uri FROM redirect_uris");
    run(q);
    while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toString()});
    transaction();
    try {
        for (const auto &[clientId, uri] : rows) {
            // One that does not parse is left as it is: it can match nothing anyway.
            const auto normal = returnaddress::normalText(uri);
            if (!normal || *normal == uri)
                continue;
            insertRedirectUri(clientId, *normal);
            QSqlQuery drop = PREPARE("DELETE FROM redirect_uris WHERE client_id = ? AND uri = ?");
            drop.addBindValue(clientId);
            drop.addBindValue(uri);
            run(drop);
        }
    } catch (...) {
        rollback();
        throw;
    }
    commit();
}

bool Store::setApplicationKeyHash(const QString &clientId, const QString &keyHash)
{
    QSqlQuery q = PREPARE("UPDATE applications SET key_hash = ? WHERE client_id = ?");
    q.addBindValue(keyHash);
    q.addBindValue(clientId);
    run(q);
    return q.numRowsAffected() > 0;
}

void Store::insertCode(const QString &hash, const AuthorizationCode &code)
{
    QSqlQuery q = PREPARE("INSERT INTO authorization_codes (hash, client_id, redirect_uri, "
                          "user_id, code_challenge, expires_at) VALUES (?, ?, ?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(code.clientId);
    q.addBindValue(code.redirectUri);
    q.addBindValue(code.userId);
    q.addBindValue(code.codeChallenge);
    q.addBindValue(code.expiresAt.toMSecsSinceEpoch());
    run(q);
}

std::optional<AuthorizationCode> Store::takeCode(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = PREPARE("SELECT client_id, redirect_uri, user_id, code_challenge, expires_at, "
                          "used, hash FROM authorization_codes WHERE hash = ?");
    q.addBindValue(hash);
    run(q);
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
    QSqlQuery mark = PREPARE("UPDATE authorization_codes SET used = 1 WHERE hash = ? AND used = 0");
    mark.addBindValue(hash);
    run(mark);
    if (mark.numRowsAffected() == 0)
        code.used = true;
    // Expired codes are of no further use to anyone.
    QSqlQuery prune = PREPARE("DELETE FROM authorization_codes WHERE expires_at < ?");
    prune.addBindValue(now.addDays(-1).toMSecsSinceEpoch());
    run(prune);
    return code;
}

void Store::insertClientToken(const QString &hash, qint64 userId, const QString &clientId,
                              const QString &codeHash, const QDateTime &expiresAt)
{
    QSqlQuery q = PREPARE("INSERT INTO client_tokens (hash, user_id, client_id, code_hash, "
                          "expires_at) VALUES (?, ?, ?, ?, ?)");
    q.addBindValue(hash);
    q.addBindValue(userId);
    q.addBindValue(clientId);
    q.addBindValue(codeHash);
    q.addBindValue(expiresAt.toMSecsSinceEpoch());
    run(q);
}

std::optional<qint64> Store::clientTokenUser(const QString &hash, const QDateTime &now)
{
    QSqlQuery q =
        PREPARE("SELECT user_id, hash FROM client_tokens WHERE hash = ? AND expires_at > ?");
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    run(q);
    if (!q.next() || !secrets::equal(q.value(1).toString(), hash))
        return std::nullopt;
    return q.value(0).toLongLong();
}

void Store::revokeClientTokensOfCode(const QString &codeHash)
{
    QSqlQuery q = PREPARE("DELETE FROM client_tokens WHERE code_hash = ?");
    q.addBindValue(codeHash);
    run(q);
}

} // namespace tesmo::service
