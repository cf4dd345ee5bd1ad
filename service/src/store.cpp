#include "store.h"

#include "common/return_address.h"
#include "secrets.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

namespace {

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
    m.createdAt = fromIsoText(q.value(6).toString());
    if (!q.value(7).isNull())
        m.readAt = fromIsoText(q.value(7).toString());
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
{
    connect(&m_database, &Database::listenerResumed, this, &Store::eventsResumed);
}

bool Store::open(const QString &path, QString *error)
{
    return m_database.open(path, error);
}

bool Store::isShared() const
{
    return m_database.isShared();
}

bool Store::isAvailable() const
{
    return m_database.isAvailable();
}

QString Store::channel() const
{
    const QString schema = m_database.schema();
    return QStringLiteral("tesmo_events") + (schema.isEmpty() ? QString() : u'_' + schema);
}

bool Store::notify(const QByteArray &payload)
{
    if (!m_database.isAvailable())
        return false;
    QSqlQuery q = m_database.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    q.addBindValue(channel());
    q.addBindValue(QString::fromUtf8(payload));
    return m_database.execute(q);
}

bool Store::listen(QObject *context, std::function<void(const QByteArray &)> handler)
{
    m_listenContext = context;
    m_listenHandler = std::move(handler);
    return m_database.listen([this](QSqlDatabase &connection) { return subscribe(connection); });
}

bool Store::subscribe(QSqlDatabase &connection)
{
    QSqlDriver *driver = connection.driver();
    if (!driver->subscribeToNotification(channel()))
        return false;
    // The driver outlives a close and open: connect to it once.
    if (!m_notificationsConnected) {
        m_notificationsConnected = true;
        QObject::connect(
            driver, &QSqlDriver::notification, m_listenContext,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (name != channel() || !m_listenHandler)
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

#define PREPARE(sql) m_database.prepare(QString::fromLatin1(sql))

std::optional<User> Store::userById(qint64 id)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + "WHERE id = ?");
    q.addBindValue(id);
    m_database.run(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByAccount(const QString &account)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + "WHERE account = ?");
    q.addBindValue(account);
    m_database.run(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByEmail(const QString &email)
{
    QSqlQuery q =
        PREPARE(QByteArray(userColumns) +
                (m_database.isShared() ? "WHERE lower(email) = lower(?)" : "WHERE email = ?"));
    q.addBindValue(email);
    m_database.run(q);
    if (q.next())
        return readUser(q);
    return std::nullopt;
}

std::optional<User> Store::userByUsername(const QString &username)
{
    QSqlQuery q = PREPARE(QByteArray(userColumns) + (m_database.isShared()
                                                         ? "WHERE lower(username) = lower(?)"
                                                         : "WHERE username = ?"));
    q.addBindValue(username);
    m_database.run(q);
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
            if (!m_database.isConflict(q.lastError()))
                m_database.fail();
            if (userByAccount(account))
                continue;
            // The name was taken in the meantime (by another instance): the
            // caller tells which.
            return std::nullopt;
        }
        if (!q.next())
            m_database.fail();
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
    m_database.run(q);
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
    m_database.run(q);
}

std::optional<AccessGrant> Store::accessGrant(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = PREPARE("SELECT user_id, family, hash FROM access_tokens "
                          "WHERE hash = ? AND expires_at > ?");
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    m_database.run(q);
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
    m_database.run(q);
}

std::optional<RefreshRecord> Store::refreshToken(const QString &hash)
{
    QSqlQuery q = PREPARE("SELECT id, user_id, family, expires_at, rotated, revoked, hash, "
                          "rotated_at, successor FROM refresh_tokens WHERE hash = ?");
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

bool Store::markRefreshRotated(qint64 id, const QDateTime &at, const QByteArray &successor)
{
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET rotated = 1, rotated_at = ?, successor = ? "
                          "WHERE id = ? AND rotated = 0");
    q.addBindValue(at.toMSecsSinceEpoch());
    q.addBindValue(QString::fromLatin1(successor.toBase64()));
    q.addBindValue(id);
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

void Store::pruneExpiredTokens(const QDateTime &now, const QDateTime &successorsBefore)
{
    for (const char *sql : {"DELETE FROM access_tokens WHERE expires_at <= ?",
                            "DELETE FROM refresh_tokens WHERE expires_at <= ?",
                            "DELETE FROM client_tokens WHERE expires_at <= ?"}) {
        QSqlQuery q = PREPARE(sql);
        q.addBindValue(now.toMSecsSinceEpoch());
        m_database.run(q);
    }
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET successor = NULL "
                          "WHERE successor IS NOT NULL AND rotated_at <= ?");
    q.addBindValue(successorsBefore.toMSecsSinceEpoch());
    m_database.run(q);
}

void Store::revokeFamily(const QString &family)
{
    Database::Transaction transaction(m_database);
    QSqlQuery q = PREPARE("UPDATE refresh_tokens SET revoked = 1 WHERE family = ?");
    q.addBindValue(family);
    m_database.run(q);
    QSqlQuery a = PREPARE("DELETE FROM access_tokens WHERE family = ?");
    a.addBindValue(family);
    m_database.run(a);
    transaction.commit();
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
    m_database.run(q);
    // What the record says is what was stored (milliseconds).
    m.createdAt = fromIsoText(isoText(m.createdAt));
    return m;
}

QList<Message> Store::messages(qint64 userId, const MessageFilter &filter, int page, int pageSize,
                               MessageCounts *counts)
{
    // instr() rather than LIKE: the user's text has no wildcards to escape.
    const QString contains = m_database.isShared() ? QStringLiteral("strpos(%1, %2) > 0")
                                                   : QStringLiteral("instr(%1, %2) > 0");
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
    QSqlQuery q =
        m_database.prepare(QString::fromLatin1(messageColumns) + where +
                           QStringLiteral(" ORDER BY seq DESC LIMIT :limit OFFSET :offset"));
    bind(q);
    q.bindValue(QStringLiteral(":limit"), pageSize);
    q.bindValue(QStringLiteral(":offset"), qint64(page - 1) * pageSize);
    m_database.run(q);
    while (q.next())
        items.append(readMessage(q));

    QSqlQuery total = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM messages ") + where);
    bind(total);
    m_database.run(total);
    counts->total = total.next() ? total.value(0).toInt() : 0;

    QSqlQuery all =
        PREPARE("SELECT COUNT(*), COALESCE(SUM(CASE WHEN read_at IS NULL THEN 1 ELSE 0 END), 0) "
                "FROM messages "
                "WHERE user_id = ?");
    all.addBindValue(userId);
    m_database.run(all);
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
    m_database.run(q);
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
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

bool Store::deleteMessage(qint64 userId, const QString &id)
{
    QSqlQuery q = PREPARE("DELETE FROM messages WHERE user_id = ? AND id = ?");
    q.addBindValue(userId);
    q.addBindValue(id);
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

bool Store::createApplication(const Application &app, const QStringList &redirectUris,
                              const QString &keyHash, const QDateTime &now)
{
    Database::Transaction transaction(m_database);
    QSqlQuery q = PREPARE("INSERT INTO applications (client_id, name, description, key_hash, "
                          "created_at) VALUES (?, ?, ?, ?, ?)");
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

std::optional<Application> Store::application(const QString &clientId)
{
    QSqlQuery q =
        PREPARE("SELECT client_id, name, description FROM applications WHERE client_id = ?");
    q.addBindValue(clientId);
    m_database.run(q);
    if (q.next())
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

std::optional<Application> Store::applicationByKeyHash(const QString &keyHash)
{
    QSqlQuery q = PREPARE(
        "SELECT client_id, name, description, key_hash FROM applications WHERE key_hash = ?");
    q.addBindValue(keyHash);
    m_database.run(q);
    if (q.next() && secrets::equal(q.value(3).toString(), keyHash))
        return Application{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return std::nullopt;
}

bool Store::hasRedirectUri(const QString &clientId, const QString &uri)
{
    QSqlQuery q = PREPARE("SELECT 1 FROM redirect_uris WHERE client_id = ? AND uri = ?");
    q.addBindValue(clientId);
    q.addBindValue(uri);
    m_database.run(q);
    return q.next();
}

QStringList Store::redirectUris(const QString &clientId)
{
    QStringList uris;
    QSqlQuery q = PREPARE("SELECT uri FROM redirect_uris WHERE client_id = ? ORDER BY uri");
    q.addBindValue(clientId);
    m_database.run(q);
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
    m_database.run(q);
}

void Store::normaliseRedirectUris()
{
    QList<QPair<QString, QString>> rows;
    QSqlQuery q = PREPARE("SELECT client_id, uri FROM redirect_uris");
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
        QSqlQuery drop = PREPARE("DELETE FROM redirect_uris WHERE client_id = ? AND uri = ?");
        drop.addBindValue(clientId);
        drop.addBindValue(uri);
        m_database.run(drop);
    }
    transaction.commit();
}

bool Store::setApplicationKeyHash(const QString &clientId, const QString &keyHash)
{
    QSqlQuery q = PREPARE("UPDATE applications SET key_hash = ? WHERE client_id = ?");
    q.addBindValue(keyHash);
    q.addBindValue(clientId);
    m_database.run(q);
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
    m_database.run(q);
}

std::optional<AuthorizationCode> Store::takeCode(const QString &hash, const QDateTime &now)
{
    QSqlQuery q = PREPARE("SELECT client_id, redirect_uri, user_id, code_challenge, expires_at, "
                          "used, hash FROM authorization_codes WHERE hash = ?");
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
    QSqlQuery mark = PREPARE("UPDATE authorization_codes SET used = 1 WHERE hash = ? AND used = 0");
    mark.addBindValue(hash);
    m_database.run(mark);
    if (mark.numRowsAffected() == 0)
        code.used = true;
    // Expired codes are of no further use to anyone.
    QSqlQuery prune = PREPARE("DELETE FROM authorization_codes WHERE expires_at < ?");
    prune.addBindValue(now.addDays(-1).toMSecsSinceEpoch());
    m_database.run(prune);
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
    m_database.run(q);
}

std::optional<qint64> Store::clientTokenUser(const QString &hash, const QDateTime &now)
{
    QSqlQuery q =
        PREPARE("SELECT user_id, hash FROM client_tokens WHERE hash = ? AND expires_at > ?");
    q.addBindValue(hash);
    q.addBindValue(now.toMSecsSinceEpoch());
    m_database.run(q);
    if (!q.next() || !secrets::equal(q.value(1).toString(), hash))
        return std::nullopt;
    return q.value(0).toLongLong();
}

void Store::revokeClientTokensOfCode(const QString &codeHash)
{
    QSqlQuery q = PREPARE("DELETE FROM client_tokens WHERE code_hash = ?");
    q.addBindValue(codeHash);
    m_database.run(q);
}

} // namespace tesmo::service
