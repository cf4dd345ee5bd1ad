// Accounts: registration, sign-in, token renewal and sign-out.
#include "base/secrets.h"
#include "routes/service_call.h"

#include <QJsonDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tesmo::service {

using namespace calls;

// Hashes the password in the calling thread and so blocks until it is done; registerAccount()
// takes the same steps but hashes in the m_hashers pool.
User ServiceServer::createUser(const std::optional<QString> &username,
                               const std::optional<QString> &email,
                               const std::optional<QString> &displayName, const QString &password)
{
    checkNewUser(username, email, displayName, password);
    const auto hash = secrets::hashPassword(password, m_options.fastPasswordHashing);
    if (!hash)
        throw HttpError(500, QStringLiteral("服务内部错误"));
    return insertUser(username, email, displayName, *hash);
}

// Throws for the first rule broken. The database is asked last, after the checks on the values
// themselves.
void ServiceServer::checkNewUser(const std::optional<QString> &username,
                                 const std::optional<QString> &email,
                                 const std::optional<QString> &displayName, const QString &password)
{
    if (username && !isUsername(*username))
        throw HttpError(400, QStringLiteral("用户名格式不正确"));
    if (email)
        checkEmail(*email);
    if (!username && !email)
        throw HttpError(400, QStringLiteral("缺少参数 email"));
    checkPassword(password);
    if (displayName && codePoints(*displayName) > 64)
        throw HttpError(400, QStringLiteral("昵称不能超过 64 个字符"));
    // Gives the precise message in the usual case but does not reserve the address; insertUser()
    // has to handle one taken in the meantime.
    if (email && m_store.users().byEmail(*email))
        throw HttpError(409, QStringLiteral("该邮箱已被注册"));
    if (username && m_store.users().byUsername(*username))
        throw HttpError(409, QStringLiteral("该用户名已被使用"));
}

User ServiceServer::insertUser(const std::optional<QString> &username,
                               const std::optional<QString> &email,
                               const std::optional<QString> &displayName,
                               const QByteArray &passwordHash)
{
    // create() decides whether the account comes into being; the lookups below just find out which
    // value clashed. If neither does, the cause is unknown and the answer is a 500.
    auto user = m_store.users().create(username, email, displayName, passwordHash, now());
    if (!user) {
        // Another instance may have taken the name since the checks above.
        if (email && m_store.users().byEmail(*email))
            throw HttpError(409, QStringLiteral("该邮箱已被注册"));
        if (username && m_store.users().byUsername(*username))
            throw HttpError(409, QStringLiteral("该用户名已被使用"));
        throw HttpError(500, QStringLiteral("服务内部错误"));
    }
    return *user;
}

// Runs in two parts: the checks here, then, once a pool thread has hashed the password, the
// continuation that inserts the user and signs it in.
ServiceServer::Reply ServiceServer::registerAccount(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString email = requiredText(body, QStringLiteral("email")).trimmed();
    const QString password = requiredText(body, QStringLiteral("password"));
    std::optional<QString> displayName = optionalText(body, QStringLiteral("display_name"));
    if (displayName) {
        *displayName = displayName->trimmed();
        // A name of blanks counts as none given, not as an empty name.
        if (displayName->isEmpty())
            displayName.reset();
    }
    const QStringList keys{addressKey(call.connection->peerAddress()), identifierKey(email)};
    return attempt(call, keys, false, [&] {
        checkNewUser(std::nullopt, email, displayName, password);
        const bool fast = m_options.fastPasswordHashing;
        later<std::optional<QByteArray>>(
            call, keys,
            QtConcurrent::run(&m_hashers,
                              [password, fast] { return secrets::hashPassword(password, fast); }),
            [this, email, displayName](const std::optional<QByteArray> &hash) -> Reply {
                if (!hash)
                    throw HttpError(500, QStringLiteral("服务内部错误"));
                // Can still find a clash, since the address may have been taken while the password
                // was being hashed.
                const User user = insertUser(std::nullopt, email, displayName, *hash);
                QJsonObject tokens = issueTokens(user.id, secrets::randomHex(16));
                tokens.insert(QStringLiteral("account"), user.account);
                return {201, data(tokens)};
            });
        // The empty Reply just closes this first part; the 201 or the error comes from the
        // continuation.
        return Reply{};
    });
}

ServiceServer::Reply ServiceServer::login(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString identifier = requiredText(body, QStringLiteral("login")).trimmed();
    const QString password = requiredText(body, QStringLiteral("password"));
    const auto user = identifier.contains(u'@') ? m_store.users().byEmail(identifier)
                                                : m_store.users().byUsername(identifier);
    // A known user is counted by account id, so guesses by e-mail and by user name add up under
    // one key; an unknown one is counted by the identifier given.
    const QStringList keys{addressKey(call.connection->peerAddress()),
                           user ? accountKey(user->id) : identifierKey(identifier)};
    return attempt(call, keys, false, [&] {
        const bool fast = m_options.fastPasswordHashing;
        // Unknown users cost one verification too, so they answer alike.
        QFuture<bool> check =
            user ? QtConcurrent::run(&m_hashers,
                                     [hash = user->passwordHash, password] {
                                         return secrets::verifyPassword(hash, password);
                                     })
                 : QtConcurrent::run(&m_hashers, [fast] {
                       // Returning false sends an unknown user into the same 401 branch as a wrong
                       // password.
                       secrets::verifyDummy(fast);
                       return false;
                   });
        later<bool>(call, keys, check,
                    [this, userId = user ? user->id : 0,
                     account = user ? user->account : QString()](const bool &matches) -> Reply {
                        if (!matches)
                            throw HttpError(401, QStringLiteral("账号或密码错误"));
                        // Clears the account's failures but leaves those of the client address, so
                        // one successful sign-in does not wipe the count for guesses at other
                        // accounts.
                        m_attempts.reset(accountKey(userId));
                        QJsonObject tokens = issueTokens(userId, secrets::randomHex(16));
                        tokens.insert(QStringLiteral("account"), account);
                        return {200, data(tokens)};
                    });
        return Reply{};
    });
}

// A refresh token is meant to work once: rotate() swaps it for a new pair. If it was rotated
// already, reissue() may repeat that pair for a short time; otherwise its return counts as misuse
// and the whole family is revoked. Both refusals give the same 401 message.
ServiceServer::Reply ServiceServer::refresh(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString token = requiredText(body, QStringLiteral("refresh_token"));
    const QString hash = secrets::tokenHash(token);
    auto record = m_store.tokens().refresh(hash);
    if (!record || record->revoked || record->expiresAt <= now())
        throw HttpError(401, signedOutMessage());
    if (!record->rotated) {
        if (const auto tokens = rotate(*record, token, hash))
            return {200, data(*tokens)};
        // Rotated meanwhile by a request that came first, here or elsewhere.
        record = m_store.tokens().refresh(hash);
    }
    if (record) {
        if (const auto tokens = reissue(*record, token, hash))
            return {200, data(*tokens)};
        // A rotated token came back: someone holds a copy. End the whole family.
        m_store.tokens().revokeFamily(record->family);
        // Open streams of the family end at once, whereas logout() gives them a moment.
        m_relay.closeFamily(record->family);
    }
    throw HttpError(401, signedOutMessage());
}

namespace {

// What a rotated token's row keeps of the pair it gave, sealed with it.
QByteArray pairText(const QString &access, const QString &refresh)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("access_token"), access},
                                     {QStringLiteral("refresh_token"), refresh}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Marks the old token and stores the new pair in one transaction, so a failure in between cannot
// use up the old token without leaving a successor. The pair is sealed with the old token, which
// the database holds just as a hash, so unsealing it takes the token itself and not only the row.
std::optional<QJsonObject> ServiceServer::rotate(const RefreshRecord &record, const QString &token,
                                                 const QString &hash)
{
    const TokenPair pair{secrets::randomToken(), secrets::randomToken()};
    const QDateTime at = now();
    const QByteArray sealed = secrets::seal(pairText(pair.access, pair.refresh), token, hash);
    Database::Transaction transaction(m_store.database());
    // When two requests race, one gets its mark in; the other leaves here before storing a pair,
    // with the transaction uncommitted.
    if (!m_store.tokens().markRotated(record.id, at, sealed))
        return std::nullopt;
    storeTokens(pair, record.userId, record.family, at);
    transaction.commit();
    return tokensAnswer(pair, m_options.accessTtlSeconds);
}

// Repeats the answer of an earlier rotation, for a client that lost it or sent the same token
// twice. This works within refreshReuseInterval and while the successor is unused; after that
// refresh() ends the family.
std::optional<QJsonObject> ServiceServer::reissue(const RefreshRecord &record, const QString &token,
                                                  const QString &hash)
{
    if (record.revoked || !record.rotatedAt || record.successor.isEmpty())
        return std::nullopt;
    const qint64 elapsedMs = record.rotatedAt->msecsTo(now());
    // A negative value means the rotation lies in the future by this clock; it is refused, as is
    // the exact end of the interval.
    if (elapsedMs < 0 || elapsedMs >= std::chrono::milliseconds(refreshReuseInterval).count())
        return std::nullopt;
    const auto text = secrets::unseal(record.successor, token, hash);
    if (!text)
        return std::nullopt;
    const QJsonObject sealed = QJsonDocument::fromJson(*text).object();
    const TokenPair pair{sealed.value(QLatin1String("access_token")).toString(),
                         sealed.value(QLatin1String("refresh_token")).toString()};
    // Its holder has used the new token, so had the answer: the old one
    // coming back now is someone else's copy.
    const auto next = m_store.tokens().refresh(secrets::tokenHash(pair.refresh));
    if (!next || next->rotated || next->revoked)
        return std::nullopt;
    // The access token has aged since the rotation: with a lifetime of 3600 s and 12500 ms gone,
    // the answer says 3588.
    return tokensAnswer(pair, std::max<qint64>(0, m_options.accessTtlSeconds - elapsedMs / 1000));
}

// Issues the first pair of a sign-in; a fresh family from the caller lets refresh() and logout()
// end that sign-in without touching others.
QJsonObject ServiceServer::issueTokens(qint64 userId, const QString &family)
{
    const TokenPair pair{secrets::randomToken(), secrets::randomToken()};
    storeTokens(pair, userId, family, now());
    return tokensAnswer(pair, m_options.accessTtlSeconds);
}

// Stores hashes, not the tokens. The time is passed in so that expiry counts from the same moment
// that rotate() recorded.
void ServiceServer::storeTokens(const TokenPair &pair, qint64 userId, const QString &family,
                                const QDateTime &at)
{
    // Expired rows are cleared whenever tokens are issued. The second limit lies one reuse
    // interval back, the span in which reissue() still needs a rotated row.
    m_store.tokens().pruneExpired(at, at.addSecs(-refreshReuseInterval.count()));
    m_store.clientTokens().pruneExpired(at);
    m_store.tokens().insertAccess(secrets::tokenHash(pair.access), userId, family,
                                  at.addSecs(m_options.accessTtlSeconds));
    m_store.tokens().insertRefresh(secrets::tokenHash(pair.refresh), userId, family,
                                   at.addSecs(m_options.refreshTtlSeconds));
}

QJsonObject ServiceServer::tokensAnswer(const TokenPair &pair, qint64 expiresIn) const
{
    return {
        {QStringLiteral("access_token"), pair.access},
        {QStringLiteral("refresh_token"), pair.refresh},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), expiresIn},
    };
}

namespace {
constexpr auto kLogoutStreamGrace = std::chrono::milliseconds(500);
}

// An unknown token also gets 200, as there is nothing to end.
ServiceServer::Reply ServiceServer::logout(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString token = requiredText(body, QStringLiteral("refresh_token"));
    if (const auto record = m_store.tokens().refresh(secrets::tokenHash(token))) {
        m_store.tokens().revokeFamily(record->family);
        // The device's open streams end a moment after it has the answer, so
        // that it has forgotten its tokens and sees a sign-out, not a failure.
        QTimer::singleShot(kLogoutStreamGrace, this,
                           [this, family = record->family] { m_relay.closeFamily(family); });
    }
    return {200, data(QJsonObject())};
}

ServiceServer::Reply ServiceServer::me(Call &call)
{
    const AccessGrant grant = authenticate(call);
    const auto user = m_store.users().byId(grant.userId);
    // A valid token whose user no longer exists counts as signed out.
    if (!user)
        throw HttpError(401, signedOutMessage());
    return {200, data(userJson(*user))};
}

} // namespace tesmo::service
