// Client applications and the authorization code flow with PKCE.
#include "base/secrets.h"
#include "common/return_address.h"
#include "routes/service_call.h"

#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace tesmo::service {

using namespace calls;

namespace {

// Ten minutes is how long a code stays open. issueCode adds it to the current time, and
// grantTokens refuses a code from the moment that time is reached: one issued at 12:00:00 is still
// taken at 12:09:59 but no longer at 12:10:00.
constexpr int codeTtlSeconds = 10 * 60;

// An S256 challenge is a 32-byte SHA-256 digest in base64url without padding. 32 bytes are 256
// bits, and at 6 bits a character that takes 43 characters.
bool isChallenge(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(text).hasMatch();
}

// The alphabet and the 43 to 128 length range are those RFC 7636 sets for a code verifier. The set
// is wider than the challenge's, since a verifier may also hold a dot or a tilde.
bool isVerifier(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// An address with no normal form counts as unregistered and never reaches the store. A true result
// therefore also means that normalText gave a value, which readAuthorization relies on.
bool ServiceServer::isRegistered(const QString &clientId, const QString &redirectUri)
{
    const auto normal = returnaddress::normalText(redirectUri);
    return normal && m_store.applications().hasRedirectUri(clientId, *normal);
}

// Creates an application and returns its sending key in plain text. The store receives only the
// key's hash, so the caller has to pass the key on now; a lost one can only be replaced through
// reissueSendingKey.
RegisteredApplication ServiceServer::registerApplication(const QString &name,
                                                         const QString &description,
                                                         const QStringList &redirectUris,
                                                         const QString &clientId)
{
    if (name.trimmed().isEmpty())
        throw HttpError(400, QStringLiteral("应用名称不能为空"));
    if (redirectUris.isEmpty())
        throw HttpError(400, QStringLiteral("至少需要一个回调地址"));
    // Stored in the normal form that the client sends and every comparison uses.
    QStringList normalUris;
    for (const QString &uri : redirectUris) {
        // A text such as "callback/path" parses as a valid relative URL, so validity alone is not
        // enough and the scheme is checked as well.
        const QUrl url(uri, QUrl::StrictMode);
        const auto normal = returnaddress::normalText(uri);
        if (!url.isValid() || url.scheme().isEmpty() || !normal)
            throw HttpError(400, QStringLiteral("回调地址无效：%1").arg(uri));
        // Two spellings with the same normal form are stored once.
        if (!normalUris.contains(*normal))
            normalUris << *normal;
    }
    RegisteredApplication result;
    // An empty clientId asks for a generated one with the "app_" prefix; a given one is used as it
    // stands.
    result.clientId =
        clientId.isEmpty() ? QStringLiteral("app_") + secrets::randomHex(8) : clientId;
    result.sendingKey = QStringLiteral("tsk_") + secrets::randomToken();
    if (m_store.applications().byClientId(result.clientId))
        throw HttpError(409, QStringLiteral("应用标识已存在"));
    // The lookup above catches a known identifier early. create can still report failure, and that
    // gets the same 409.
    if (!m_store.applications().create({result.clientId, name.trimmed(), description.trimmed()},
                                       normalUris, secrets::tokenHash(result.sendingKey), now()))
        throw HttpError(409, QStringLiteral("应用标识已存在"));
    return result;
}

// Only the hash of the new key is stored, and notify finds the application by that hash. Returns
// nothing when the store did not set the hash, so no key is handed out that would not work.
std::optional<QString> ServiceServer::reissueSendingKey(const QString &clientId)
{
    const QString key = QStringLiteral("tsk_") + secrets::randomToken();
    if (!m_store.applications().setKeyHash(clientId, secrets::tokenHash(key)))
        return std::nullopt;
    return key;
}

// Gives the name and description of an application, without asking for a signed-in user. The
// redirect address must be registered for this client, the same condition readAuthorization sets.
ServiceServer::Reply ServiceServer::applicationInfo(Call &call)
{
    const QString &clientId = call.target;
    const auto redirectUri = call.parameter(QStringLiteral("redirect_uri"));
    if (!redirectUri || redirectUri->isEmpty())
        throw HttpError(400, QStringLiteral("缺少参数 redirect_uri"));
    const auto app = m_store.applications().byClientId(clientId);
    if (!app)
        throw HttpError(404, QStringLiteral("应用不存在"));
    if (!isRegistered(clientId, *redirectUri))
        throw HttpError(400, QStringLiteral("回调地址与应用登记的不一致"));
    return {200, data(QJsonObject{{QStringLiteral("name"), app->name},
                                  {QStringLiteral("description"), app->description}})};
}

// Reads and checks the fields that authorize and quickAccount share. Every check throws, so a
// returned input has a known application, a registered redirect address in normal form, a
// well-formed challenge and a state of 1 to 1024 UTF-16 units.
ServiceServer::AuthorizationInput ServiceServer::readAuthorization(const QJsonObject &body)
{
    AuthorizationInput input;
    input.clientId = requiredText(body, QStringLiteral("client_id"));
    input.redirectUri = requiredText(body, QStringLiteral("redirect_uri"));
    input.state = requiredText(body, QStringLiteral("state"));
    input.codeChallenge = requiredText(body, QStringLiteral("code_challenge"));
    const QString method = requiredText(body, QStringLiteral("code_challenge_method"));
    // "plain" is refused too: grantTokens compares only against the SHA-256 form of the verifier.
    if (method != QLatin1String("S256"))
        throw HttpError(400, QStringLiteral("仅支持 S256 方式的 code_challenge"));
    if (!isChallenge(input.codeChallenge))
        throw HttpError(400, QStringLiteral("code_challenge 格式不正确"));
    if (input.state.isEmpty() || input.state.size() > 1024)
        throw HttpError(400, QStringLiteral("state 不能为空且不能超过 1024 个字符"));
    const auto app = m_store.applications().byClientId(input.clientId);
    if (!app)
        throw HttpError(404, QStringLiteral("应用不存在"));
    if (!isRegistered(input.clientId, input.redirectUri))
        throw HttpError(400, QStringLiteral("回调地址与应用登记的不一致"));
    // Kept in normal form because issueCode copies it into the code's record, where grantTokens
    // compares it with the normal form of what the client sends. The dereference needs the
    // isRegistered check above.
    input.redirectUri = *returnaddress::normalText(input.redirectUri);
    input.application = *app;
    return input;
}

// Stores the code's hash with everything the later exchange must match, and returns the redirect
// address carrying the plain code and the client's state unchanged. The input must come from
// readAuthorization, since nothing is checked here.
QString ServiceServer::issueCode(const AuthorizationInput &input, qint64 userId)
{
    const QString code = secrets::randomToken();
    AuthorizationCode record;
    record.clientId = input.clientId;
    record.redirectUri = input.redirectUri;
    record.userId = userId;
    record.codeChallenge = input.codeChallenge;
    record.expiresAt = now().addSecs(codeTtlSeconds);
    m_store.codes().insert(secrets::tokenHash(code), record);
    return form_codec::withParameters(
               QUrl(input.redirectUri),
               {{QStringLiteral("code"), code}, {QStringLiteral("state"), input.state}})
        .toString(QUrl::FullyEncoded);
}

// The user the code stands for comes from the access grant, not from the body, so a request cannot
// name another account.
ServiceServer::Reply ServiceServer::authorize(Call &call)
{
    const AccessGrant grant = authenticate(call);
    const AuthorizationInput input = readAuthorization(call.jsonBody());
    return {200,
            data(QJsonObject{{QStringLiteral("redirect_to"), issueCode(input, grant.userId)}})};
}

// Signs in to an existing account or creates a new one, and issues a code in the same step.
// Whether the user name is already known decides which. The authorization fields are read first,
// so a bad client or redirect address fails before any password is hashed.
ServiceServer::Reply ServiceServer::quickAccount(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const AuthorizationInput input = readAuthorization(body);
    const QString username = requiredText(body, QStringLiteral("username")).trimmed();
    const QString password = requiredText(body, QStringLiteral("password"));
    std::optional<QString> email = optionalText(body, QStringLiteral("email"));
    if (email) {
        *email = email->trimmed();
        // A blank e-mail address counts as none given.
        if (email->isEmpty())
            email.reset();
    }
    if (!isUsername(username))
        throw HttpError(400, QStringLiteral("用户名格式不正确"));

    const std::optional<User> user = m_store.users().byUsername(username);
    // A known user is counted by account number, so tries made here and under another identifier
    // of that account add up. An unknown name has no number and is counted by its case-folded
    // text.
    const QStringList keys{addressKey(call.connection->peerAddress()),
                           user ? accountKey(user->id) : identifierKey(username)};
    // Captures input by value: the answer is built in a callback that runs after this method has
    // returned. The code is issued only when it is called, so a failed password leaves no code
    // behind.
    auto answer = [this, input](const User &user, bool created) -> Reply {
        return {created ? 201 : 200,
                data(QJsonObject{{QStringLiteral("redirect_to"), issueCode(input, user.id)},
                                 {QStringLiteral("account"), user.account},
                                 {QStringLiteral("created"), created}})};
    };
    return attempt(call, keys, false, [&] {
        if (user) {
            // Verifying runs in the m_hashers pool so that the server's thread is not held up. The
            // worker gets its own copies of hash and password, and the callback its own copy of
            // the user.
            later<bool>(call, keys,
                        QtConcurrent::run(&m_hashers,
                                          [hash = user->passwordHash, password] {
                                              return secrets::verifyPassword(hash, password);
                                          }),
                        [this, user = *user, answer](const bool &matches) -> Reply {
                            if (!matches)
                                throw HttpError(401, QStringLiteral("用户名或密码错误"));
                            // Only the account's count is cleared. The address keeps its own, so
                            // signing in to one account does not wipe out failures on others from
                            // the same place.
                            m_attempts.reset(accountKey(user.id));
                            return answer(user, false);
                        });
            // A placeholder: later has marked the call as deferred and sends the real reply once
            // the hash is done.
            return Reply{};
        }
        checkNewUser(username, email, std::nullopt, password);
        // Copied to a local so that the worker does not reach into the server object from another
        // thread.
        const bool fast = m_options.fastPasswordHashing;
        later<std::optional<QByteArray>>(
            call, keys,
            QtConcurrent::run(&m_hashers,
                              [password, fast] { return secrets::hashPassword(password, fast); }),
            [this, username, email, answer](const std::optional<QByteArray> &hash) -> Reply {
                // A 500 is no refusal in the sense of isRefusal, so later does not count it
                // against the client.
                if (!hash)
                    throw HttpError(500, QStringLiteral("服务内部错误"));
                return answer(insertUser(username, email, std::nullopt, *hash), true);
            });
        return Reply{};
    });
}

ServiceServer::Reply ServiceServer::token(Call &call)
{
    // Per address only: a limit per application would let anyone shut
    // out all of its users.
    return attempt(call, {addressKey(call.connection->peerAddress())}, true,
                   [&] { return grantTokens(call); });
}

// Exchanges a code for an access token. The form is checked before the code is taken, so a request
// with a missing field or malformed verifier leaves the code usable. After that, a wrong client,
// address or verifier costs the client its code.
ServiceServer::Reply ServiceServer::grantTokens(Call &call)
{
    const auto form = form_codec::decode(call.request.body);
    if (!form)
        throw OAuthError{QStringLiteral("invalid_request"), QStringLiteral("请求内容无法解析")};
    // Treats an empty field like a missing one.
    auto field = [&](const char *name) {
        const auto value = form_codec::value(*form, QString::fromLatin1(name));
        if (!value || value->isEmpty())
            throw OAuthError{QStringLiteral("invalid_request"),
                             QStringLiteral("缺少参数 %1").arg(QLatin1String(name))};
        return *value;
    };
    if (field("grant_type") != QLatin1String("authorization_code"))
        throw OAuthError{QStringLiteral("unsupported_grant_type"),
                         QStringLiteral("仅支持 authorization_code")};
    const QString code = field("code");
    const QString redirectUri = field("redirect_uri");
    const QString clientId = field("client_id");
    const QString verifier = field("code_verifier");
    if (!isVerifier(verifier))
        throw OAuthError{QStringLiteral("invalid_request"),
                         QStringLiteral("code_verifier 格式不正确")};

    // Taking the code burns it, whatever the rest of the request says.
    const QString codeHash = secrets::tokenHash(code);
    const auto record = m_store.codes().take(codeHash, now());
    // Every refusal of the code below throws this one error, so the answer does not tell which
    // check failed.
    const OAuthError invalid{QStringLiteral("invalid_grant"), QStringLiteral("授权码无效或已过期")};
    // A code presented again may have been stolen, so the tokens issued from it are withdrawn as
    // well. This has to come before the throw below.
    if (record && record->used)
        m_store.clientTokens().revokeOfCode(codeHash);
    if (!record || record->used || record->expiresAt <= now())
        throw invalid;
    // An address without a normal form yields an empty optional, which never equals the recorded
    // one.
    if (record->clientId != clientId ||
        returnaddress::normalText(redirectUri) != std::optional(record->redirectUri))
        throw invalid;
    // Shows that the caller holds the verifier behind the challenge given at authorization;
    // knowing the code alone is not enough.
    if (!secrets::equal(secrets::s256(verifier), record->codeChallenge))
        throw invalid;
    // The account may have gone between issuing the code and exchanging it.
    const auto user = m_store.users().byId(record->userId);
    if (!user)
        throw invalid;
    const QString access = secrets::randomToken();
    // The code's hash is stored with the token so that revokeOfCode can find it if the code turns
    // up again.
    m_store.clientTokens().insert(secrets::tokenHash(access), user->id, clientId, codeHash,
                                  now().addSecs(m_options.accessTtlSeconds));
    Reply reply{200,
                {{QStringLiteral("access_token"), access},
                 {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                 {QStringLiteral("expires_in"), m_options.accessTtlSeconds},
                 {QStringLiteral("account"), user->account}},
                true};
    reply.headers.append({QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache")});
    return reply;
}

// A token whose user no longer exists gets the same 401 as an unknown or expired one. Tokens are
// looked up by hash, as grantTokens stored them.
ServiceServer::Reply ServiceServer::userinfo(Call &call)
{
    const QString token = bearer(call.request);
    if (token.isEmpty())
        throw OAuthError{QStringLiteral("invalid_token"), QStringLiteral("缺少访问令牌"), 401};
    const auto userId = m_store.clientTokens().userOf(secrets::tokenHash(token), now());
    const auto user = userId ? m_store.users().byId(*userId) : std::nullopt;
    if (!user)
        throw OAuthError{QStringLiteral("invalid_token"), QStringLiteral("访问令牌无效或已过期"),
                         401};
    return {200, {{QStringLiteral("account"), user->account}}, true};
}

} // namespace tesmo::service
