#pragma once

#include "database.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tesmo::service {

struct User
{
    qint64 id = 0;
    QString account;
    std::optional<QString> username;
    std::optional<QString> email;
    std::optional<QString> displayName;
    QByteArray passwordHash;
};

struct Message
{
    qint64 userId = 0;
    QString id;
    QString title;
    QString body;
    QString level;
    QString sourceName;
    QDateTime createdAt;
    std::optional<QDateTime> readAt;

    QJsonObject toJson() const;
};

struct MessageFilter
{
    bool unreadOnly = false;
    QString query;  // case-folded
    QString source; // case-folded
    QString level;
};

struct MessageCounts
{
    int total = 0;
    int allTotal = 0;
    int unreadTotal = 0;
};

struct Application
{
    QString clientId;
    QString name;
    QString description;
};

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

struct AuthorizationCode
{
    QString clientId;
    QString redirectUri;
    qint64 userId = 0;
    QString codeChallenge;
    QDateTime expiresAt;
    bool used = false;
};

// The service's records over its database.
//
// Any operation that meets a database error throws StoreUnavailable; an empty
// answer or false means the row is really absent or the write really lost to
// another one.
class Store : public QObject
{
    Q_OBJECT

public:
    Store();

    // Opens (creating the folder, the file and the schema as needed).
    bool open(const QString &path, QString *error);
    Database &database() { return m_database; }

    // PostgreSQL: other instances may share the database, and events travel
    // between them by NOTIFY on the store's channel.
    bool isShared() const;
    // False when the event could not be sent (the caller delivers it here).
    bool notify(const QByteArray &payload);
    // On a connection of its own, watched so that its loss is noticed even
    // when no request comes.
    bool listen(QObject *context, std::function<void(const QByteArray &)> handler);
    // False while the database is out of reach.
    bool isAvailable() const;

    // Users.
    std::optional<User> userById(qint64 id);
    std::optional<User> userByAccount(const QString &account);
    std::optional<User> userByEmail(const QString &email);
    std::optional<User> userByUsername(const QString &username);
    // None when the e-mail or user name is taken.
    std::optional<User> createUser(const std::optional<QString> &username,
                                   const std::optional<QString> &email,
                                   const std::optional<QString> &displayName,
                                   const QByteArray &passwordHash, const QDateTime &now);
    bool isEmpty();

    // Tokens, keyed by their hash.
    void insertAccessToken(const QString &hash, qint64 userId, const QString &family,
                           const QDateTime &expiresAt);
    std::optional<AccessGrant> accessGrant(const QString &hash, const QDateTime &now);
    void insertRefreshToken(const QString &hash, qint64 userId, const QString &family,
                            const QDateTime &expiresAt);
    std::optional<RefreshRecord> refreshToken(const QString &hash);
    // False when it was rotated already (by another request or instance).
    bool markRefreshRotated(qint64 id, const QDateTime &at, const QByteArray &successor);
    // Drops tokens whose time is over; rotated refresh tokens stay until then
    // so that a replay is still recognised. The sealed successors of tokens
    // rotated before `successorsBefore` go.
    void pruneExpiredTokens(const QDateTime &now, const QDateTime &successorsBefore);
    // Revokes every refresh and access token of the family, in one step.
    void revokeFamily(const QString &family);

    // Messages.
    Message insertMessage(qint64 userId, const QString &title, const QString &body,
                          const QString &level, const QString &sourceName, const QDateTime &now);
    QList<Message> messages(qint64 userId, const MessageFilter &filter, int page, int pageSize,
                            MessageCounts *counts);
    std::optional<Message> message(qint64 userId, const QString &id);
    bool setMessageRead(qint64 userId, const QString &id, const QDateTime &now);
    bool deleteMessage(qint64 userId, const QString &id);

    // Client applications.
    // False when the client id is taken.
    bool createApplication(const Application &app, const QStringList &redirectUris,
                           const QString &keyHash, const QDateTime &now);
    std::optional<Application> application(const QString &clientId);
    std::optional<Application> applicationByKeyHash(const QString &keyHash);
    bool hasRedirectUri(const QString &clientId, const QString &uri);
    QStringList redirectUris(const QString &clientId);
    // Rewrites every registered return address in its normal form (the one
    // the client sends), so that addresses stored as typed match.
    void normaliseRedirectUris();
    bool setApplicationKeyHash(const QString &clientId, const QString &keyHash);

    // Authorization codes.
    void insertCode(const QString &hash, const AuthorizationCode &code);
    // Reads the code and marks it used in one step.
    std::optional<AuthorizationCode> takeCode(const QString &hash, const QDateTime &now);

    // Access tokens that client applications get for an authorization code.
    void insertClientToken(const QString &hash, qint64 userId, const QString &clientId,
                           const QString &codeHash, const QDateTime &expiresAt);
    std::optional<qint64> clientTokenUser(const QString &hash, const QDateTime &now);
    // A code presented twice may have been stolen: what it gave is withdrawn.
    void revokeClientTokensOfCode(const QString &codeHash);

Q_SIGNALS:
    // The events link is back after a loss: what other instances sent in
    // between never arrived here.
    void eventsResumed();

private:
    QString channel() const;
    bool subscribe(QSqlDatabase &connection);
    // An address already there stays as it is.
    void insertRedirectUri(const QString &clientId, const QString &uri);

    Database m_database;
    bool m_notificationsConnected = false;
    QPointer<QObject> m_listenContext;
    std::function<void(const QByteArray &)> m_listenHandler;
};

} // namespace tesmo::service
