/*
 * Implements the service's HTTP interface: sign-up and sign-in, messages and their event stream,
 * the authorization code flow and sending by applications. A request goes from handleRequest()
 * through route() to a handler, whose result or exception guarded() turns into a reply. Password
 * work leaves the event loop: attempt() checks the failure counts, later() runs the hash on
 * m_hashers, and the rest of the handler runs back on the loop and answers. Changes to messages go
 * out through publish(), which takes the way through the database when that is shared, and
 * relayed() brings them to the local streams. open() has to succeed before requests are handled.
 */
#include "service_server.h"

#include "http_connection.h"
#include "http_error.h"
#include "json_body.h"
#include "json_text.h"
#include "secrets.h"
#include "store_error.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tesmo::service {

namespace {

// The levels that notify() accepts and listMessages() filters by, compared exactly as written
// here.
const QStringList levels = {QStringLiteral("info"), QStringLiteral("success"),
                            QStringLiteral("warning"), QStringLiteral("error")};

// Ten minutes, for the browser to return to the application and the application to redeem the
// code.
constexpr int codeTtlSeconds = 10 * 60;
// In UTF-16 code units, like the minimum; it bounds the input that goes to the password hash.
constexpr int maxPasswordLength = 1024;

QString signedOutMessage()
{
    return QStringLiteral("登录状态已失效，请重新登录");
}

QString tooManyAttemptsMessage()
{
    return QStringLiteral("尝试次数过多，请稍后再试");
}

// A refusal the client caused: it counts against the attempt limits.
bool isRefusal(int status)
{
    // 401 and 409 count, for example. 429 does not, since nothing was tried, and neither do 500
    // and 503, which are the service's own trouble.
    return status >= 400 && status < 500 && status != 429;
}

// The key under which failures of one client address are counted.
QString addressKey(const QHostAddress &address)
{
    bool v4 = false;
    // Also converts an IPv4 address mapped into IPv6, so a client has the same key whichever kind
    // of socket it came in on.
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4)
        return QStringLiteral("address:") + QHostAddress(ipv4).toString();
    // One IPv6 subscriber usually holds a whole /64.
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Clears the last 8 of the 16 bytes, so addresses that differ only in their lower 64 bits
    // share one key.
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QStringLiteral("address:") + QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// Known accounts by number, so that a user name and an e-mail address share one count.
QString accountKey(qint64 userId)
{
    return QStringLiteral("user:") + QString::number(userId);
}

// Case-folded, so "Alice" and "alice" share a count. The prefix keeps these apart from
// accountKey(): "login:123" is a typed name, "user:123" an account's number.
QString identifierKey(const QString &identifier)
{
    return QStringLiteral("login:") + identifier.toCaseFolded();
}

// Thrown by the token endpoint, whose errors follow RFC 6749 section 5.2, and
// by the userinfo route (RFC 6750 section 3: 401 with a challenge).
struct OAuthError
{
    QString code;
    QString description;
    // userinfo() sets 401 instead, for which guarded() adds the WWW-Authenticate challenge.
    int status = 400;
};

// Returns nullopt for malformed input instead of putting in replacement characters, so two
// different byte strings cannot become the same text.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Keeps a leading U+FEFF: it belongs to the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // Decoding is stateless, so a sequence cut off at the end counts as an error and is not kept
    // for a next call.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Returns the token after "Bearer " or an empty string for a missing header or another scheme;
// callers take empty as no token.
QString bearer(const HttpRequest &request)
{
    const QByteArray value = request.header("Authorization").value_or(QByteArray()).trimmed();
    if (!value.startsWith("Bearer ") && !value.startsWith("bearer "))
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

// Counts an emoji outside the basic plane as 1, where QString::size() gives 2.
int codePoints(const QString &text)
{
    return int(text.toUcs4().size());
}

// Counted in UTF-16 code units, as the client's form counts them.
constexpr int minPasswordLength = 8;

// Null counts as missing, and another type is refused instead of converted. An empty string
// passes, so callers that need content check for it themselves.
QString requiredText(const QJsonObject &body, const QString &key)
{
    const auto value = body.value(key);
    if (value.isUndefined() || value.isNull())
        throw HttpError(400, QStringLiteral("缺少参数 %1").arg(key));
    if (!value.isString())
        throw HttpError(400, QStringLiteral("参数 %1 的类型不正确").arg(key));
    return value.toString();
}

// Missing and null both give nullopt, but a value of the wrong type is still an error and not
// taken as absent.
std::optional<QString> optionalText(const QJsonObject &body, const QString &key)
{
    const auto value = body.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw HttpError(400, QStringLiteral("参数 %1 的类型不正确").arg(key));
    return value.toString();
}

// 43 characters are what a SHA-256 digest takes in unpadded base64url: 256 bits at 6 a character,
// rounded up. This is the form that secrets::s256() produces.
bool isChallenge(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(text).hasMatch();
}

// The alphabet and the length of a PKCE verifier; being ASCII, it passes through s256()'s
// toLatin1() unchanged.
bool isVerifier(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(text).hasMatch();
}

// Takes 3 to 32 characters, starting with a letter or a digit. "@" is not among them, which lets
// login() tell an e-mail address from a user name.
bool isUsername(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{2,31}$"));
    return pattern.match(text).hasMatch();
}

// Checks the rough shape only: an "@" that is neither first nor last, and at most 254 characters.
// "a@b" passes.
void checkEmail(const QString &email)
{
    if (!email.contains(u'@') || email.size() > 254 || email.startsWith(u'@') ||
        email.endsWith(u'@'))
        throw HttpError(400, QStringLiteral("邮箱格式不正确"));
}

// size() counts UTF-16 code units, so four emoji of two units each reach the minimum of 8.
void checkPassword(const QString &password)
{
    if (password.size() < minPasswordLength)
        throw HttpError(400, QStringLiteral("密码至少需要 8 个字符"));
    if (password.size() > maxPasswordLength)
        throw HttpError(400, QStringLiteral("密码过长"));
}

// Fields the user has not set are sent as null and not left out, so the object has the same keys
// for every user.
QJsonObject userJson(const User &user)
{
    auto text = [](const std::optional<QString> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    return {
        {QStringLiteral("account"), user.account},
        {QStringLiteral("display_name"), text(user.displayName)},
        {QStringLiteral("email"), text(user.email)},
        {QStringLiteral("username"), text(user.username)},
    };
}

// The envelope of successful answers; the OAuth token and userinfo answers go without it.
QJsonObject data(const QJsonValue &value)
{
    return {{QStringLiteral("data"), value}};
}

} // namespace

// What a handler knows about its request. It lives on handleRequest()'s stack and refers to the
// request, so work that goes on after the handler returns must copy what it needs.
struct ServiceServer::Call
{
    const HttpRequest &request;
    HttpConnection *connection;
    // Percent-decoded one by one after the path was split, so a segment may itself contain a
    // slash.
    QStringList segments;
    FormPairs query;
    // The answer is not given on return: a stream, or one after hashing.
    bool deferred = false;

    // Decodes the body again on each call, so handlers keep the result.
    QJsonObject jsonBody() const { return jsonbody::decode(request.body); }

    std::optional<QString> parameter(const QString &name) const
    {
        return formcodec::value(query, name);
    }
};

// The checked parameters of an authorization. readAuthorization() returns one only after the
// application and its return address were found, and issueCode() relies on that.
struct ServiceServer::AuthorizationInput
{
    QString clientId;
    QString redirectUri;
    QString state;
    QString codeChallenge;
    Application application;
};

// The base class reads options.http before the options are moved away, and m_events takes its
// interval from m_options, which has to be declared before it.
ServiceServer::ServiceServer(ServiceOptions options, QObject *parent)
    : HttpServer(options.http, parent), m_options(std::move(options)),
      m_events(m_options.keepaliveSeconds)
{
    // At least two threads, so that on one core a single hash does not hold up the rest of the
    // queue.
    m_hashers.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

ServiceServer::~ServiceServer()
{
    // Queued hashes have nobody left to answer.
    m_hashers.clear();
    // Running hashes cannot be dropped from the pool; waiting keeps them from outliving the
    // server.
    m_hashers.waitForDone();
}

// Stops at the first step that fails. `error` must not be null: it is written without a check.
bool ServiceServer::open(QString *error)
{
    if (!secrets::initialize()) {
        *error = QStringLiteral("libsodium failed to initialise");
        return false;
    }
    if (!m_store.open(m_options.databasePath, error))
        return false;
    // A database that is not shared needs no listener, as publish() and closeFamily() then go
    // straight to the local hub.
    if (m_store.isShared() &&
        !m_store.listen(this, [this](const QByteArray &payload) { relayed(payload); })) {
        *error = QStringLiteral("cannot listen for the events of other instances");
        return false;
    }
    // Events sent while the link was down never came: streams start afresh.
    connect(&m_store, &Store::eventsResumed, &m_events, &EventHub::closeAll);
    return true;
}

namespace {
// NOTIFY carries at most 8000 bytes; a larger event names its message instead.
constexpr qsizetype maxInlineEvent = 7000;
} // namespace

// Tells the user's streams about a change. With a shared database the event goes through it and
// comes back by relayed(), so the local hub is not called as well, or local clients would get it
// twice.
void ServiceServer::publish(qint64 userId, const QByteArray &type, const QJsonObject &data)
{
    if (!m_store.isShared()) {
        m_events.publish(userId, type, data);
        return;
    }
    // relayed() reads these same keys; a change here has to be made there too.
    QJsonObject event{{QStringLiteral("user"), userId},
                      {QStringLiteral("type"), QString::fromLatin1(type)},
                      {QStringLiteral("data"), data}};
    QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    // An event of 7200 bytes, for example, goes out with user, type and the message's id only, and
    // the receiver loads the message from the store. This needs an "id" in `data`.
    if (payload.size() > maxInlineEvent) {
        event.remove(QStringLiteral("data"));
        event.insert(QStringLiteral("message"), data.value(QStringLiteral("id")));
        payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    }
    // Every instance, this one included, delivers what the database relays.
    if (!m_store.notify(payload))
        m_events.publish(userId, type, data);
}

// Ends the streams of one sign-in on every instance. They are closed directly when the database is
// not shared, or when the notification fails; then only this instance's streams are reached.
void ServiceServer::closeFamily(const QString &family)
{
    if (!m_store.isShared() ||
        !m_store.notify(QJsonDocument(QJsonObject{{QStringLiteral("close"), family}})
                            .toJson(QJsonDocument::Compact)))
        m_events.closeFamily(family);
}

// Receives what publish() and closeFamily() sent, from this instance or another. A "close" key
// settles the matter before the others are looked at.
void ServiceServer::relayed(const QByteArray &payload)
{
    const QJsonObject event = readJson(payload).object();
    if (event.contains(QStringLiteral("close"))) {
        m_events.closeFamily(event.value(QStringLiteral("close")).toString());
        return;
    }
    // A missing or non-numeric user reads as 0, and the check below drops such a payload.
    const qint64 userId = event.value(QStringLiteral("user")).toInteger();
    const QByteArray type = event.value(QStringLiteral("type")).toString().toLatin1();
    if (userId == 0 || !type.startsWith("message."))
        return;
    if (event.contains(QStringLiteral("data"))) {
        m_events.publish(userId, type, event.value(QStringLiteral("data")).toObject());
        return;
    }
    // Too large to travel: read it here. Gone already means nothing to say.
    if (const auto message =
            m_store.message(userId, event.value(QStringLiteral("message")).toString()))
        m_events.publish(userId, type, message->toJson());
}

// Decodes the request into a Call and answers with what route() returns. The decoding runs inside
// guarded() too, so a bad path or query gets a JSON error like any other refusal.
void ServiceServer::handleRequest(const HttpRequest &request, HttpConnection *connection)
{
    Call call{request, connection, {}, {}};
    const Reply reply = guarded([&]() -> Reply {
        if (request.body.size() > limits().maxBodyBytes)
            throw HttpError(413, QStringLiteral("请求内容过大"));

        const QByteArray path = request.path();
        if (!path.startsWith('/'))
            throw HttpError(400, QStringLiteral("请求地址无效"));
        // Split first and decode after, so that an encoded slash does not start a new segment.
        // mid(1) drops the empty part before the leading slash.
        for (const QByteArray &segment : path.split('/').mid(1)) {
            auto decoded = strictUtf8(QByteArray::fromPercentEncoding(segment));
            if (!decoded)
                throw HttpError(404, QStringLiteral("接口不存在"));
            call.segments << *decoded;
        }
        auto query = formcodec::decode(request.query());
        if (!query)
            throw HttpError(400, QStringLiteral("查询参数无法解析"));
        call.query = *query;
        return route(call);
    });
    // Deferred means that later() will answer or that the hub has the connection as a stream.
    if (!call.deferred)
        send(connection, reply);
}

// Turns the exceptions that handlers use for refusals into replies. handleRequest() uses it around
// routing, attempt() to see the status it has to count, and later() for the part that runs after
// hashing.
ServiceServer::Reply ServiceServer::guarded(const std::function<Reply()> &work)
{
    try {
        return work();
    } catch (const HttpError &error) {
        return {
            error.status(),
            {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), error.message()}}}}};
    } catch (const OAuthError &error) {
        // Token clients read error and error_description at the top level, so these do not use the
        // nested error object.
        Reply reply{error.status,
                    {{QStringLiteral("error"), error.code},
                     {QStringLiteral("error_description"), error.description}},
                    true};
        if (error.status == 401)
            reply.headers.append({QByteArrayLiteral("WWW-Authenticate"),
                                  "Bearer error=\"" + error.code.toLatin1() + "\""});
        return reply;
    } catch (const StoreUnavailable &) {
        return {503,
                {{QStringLiteral("error"),
                  QJsonObject{
                      {QStringLiteral("message"), QStringLiteral("服务暂时不可用，请稍后再试")}}}}};
    }
}

// Writes the reply as compact JSON and forbids caching, since answers may hold tokens or private
// messages.
void ServiceServer::send(HttpConnection *connection, const Reply &reply)
{
    QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
    for (const auto &[name, value] : reply.headers)
        headers.append({name, value});
    connection->respond(reply.status, headers,
                        QJsonDocument(reply.body).toJson(QJsonDocument::Compact));
}

// Gives errors that are known by status alone the same body shape as guarded() gives an HttpError.
// Statuses without a case share the message about a malformed request.
QByteArray ServiceServer::errorBody(int status) const
{
    QString message;
    switch (status) {
    case 408:
        message = QStringLiteral("请求超时");
        break;
    case 413:
        message = QStringLiteral("请求内容过大");
        break;
    case 431:
        message = QStringLiteral("请求头过大");
        break;
    default:
        message = QStringLiteral("请求格式不正确");
        break;
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("message"), message}}}})
        .toJson(QJsonDocument::Compact);
}

// Compares the decoded segments with each known path in turn. The path is settled before the
// method, so a known path with a wrong method gives 405 and an unknown one 404.
ServiceServer::Reply ServiceServer::route(Call &call)
{
    using Method = QByteArray;
    const Method &method = call.request.method;
    const QStringList &s = call.segments;
    // Fits when the count is the same and each part is equal; "*" accepts any one segment, even an
    // empty one.
    auto is = [&](std::initializer_list<const char *> parts) {
        if (qsizetype(parts.size()) != s.size())
            return false;
        qsizetype i = 0;
        for (const char *part : parts) {
            if (*part != '*' && s.at(i) != QLatin1String(part))
                return false;
            ++i;
        }
        return true;
    };
    auto allow = [&](const Method &wanted) {
        if (method != wanted)
            throw HttpError(405, QStringLiteral("不支持的请求方法"));
    };

    // The comma operator runs allow() first, and when that throws 405 the handler is not called.
    // The lines below work the same way.
    if (is({"api", "v1", "auth", "register"}))
        return allow(QByteArrayLiteral("POST")), registerAccount(call);
    if (is({"api", "v1", "auth", "login"}))
        return allow(QByteArrayLiteral("POST")), login(call);
    if (is({"api", "v1", "auth", "refresh"}))
        return allow(QByteArrayLiteral("POST")), refresh(call);
    if (is({"api", "v1", "auth", "logout"}))
        return allow(QByteArrayLiteral("POST")), logout(call);
    if (is({"api", "v1", "me"}))
        return allow(QByteArrayLiteral("GET")), me(call);
    if (is({"api", "v1", "messages"}))
        return allow(QByteArrayLiteral("GET")), listMessages(call);
    if (is({"api", "v1", "messages", "stream"}) && method == QByteArrayLiteral("GET")) {
        const AccessGrant grant = authenticate(call);
        m_events.open(grant.userId, grant.family, call.connection);
        // Set after authenticate(), which may throw: a refused stream is still answered with a
        // plain 401. Once set, handleRequest() leaves the connection to the hub.
        call.deferred = true;
        return {};
    }
    if (is({"api", "v1", "messages", "*", "read"}))
        return allow(QByteArrayLiteral("POST")), markRead(call, s.at(3));
    if (is({"api", "v1", "messages", "*"}))
        return allow(QByteArrayLiteral("DELETE")), deleteMessage(call, s.at(3));
    if (is({"oauth", "v1", "applications", "*"}))
        return allow(QByteArrayLiteral("GET")), applicationInfo(call, s.at(3));
    if (is({"api", "v1", "oauth", "authorize"}))
        return allow(QByteArrayLiteral("POST")), authorize(call);
    if (is({"oauth", "v1", "quick-account"}))
        return allow(QByteArrayLiteral("POST")), quickAccount(call);
    if (is({"oauth", "v1", "token"})) {
        allow(QByteArrayLiteral("POST"));
        // Per address only: a limit per application would let anyone shut
        // out all of its users.
        return attempt(call, {addressKey(call.connection->peerAddress())}, true,
                       [&] { return token(call); });
    }
    if (is({"oauth", "v1", "userinfo"}))
        return allow(QByteArrayLiteral("GET")), userinfo(call);
    if (is({"api", "v1", "notify"}))
        return allow(QByteArrayLiteral("POST")), notify(call);
    throw HttpError(404, QStringLiteral("接口不存在"));
}

// `oauth` picks the flat error pair for the token endpoint; other routes get the nested message.
// Retry-After carries the wait in seconds.
ServiceServer::Reply ServiceServer::tooManyAttempts(qint64 retryAfter, bool oauth)
{
    Reply reply =
        oauth ? Reply{429,
                      {{QStringLiteral("error"), QStringLiteral("temporarily_unavailable")},
                       {QStringLiteral("error_description"), tooManyAttemptsMessage()}},
                      true}
              : Reply{429,
                      {{QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("message"), tooManyAttemptsMessage()}}}}};
    reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(retryAfter)});
    return reply;
}

// Guards a step that can be guessed at: the keys are checked before `work` runs, and a refusal
// counts against them after. What a handler refuses before it calls this is not counted.
ServiceServer::Reply ServiceServer::attempt(Call &call, const QStringList &keys, bool oauth,
                                            const std::function<Reply()> &work)
{
    // Returns without recording a failure, so tries made while waiting are not counted by this
    // function.
    if (const auto wait = m_attempts.retryAfter(keys, now()))
        return tooManyAttempts(*wait, oauth);
    // Caught here and not just in handleRequest(), because a thrown refusal has to become a status
    // before it can be counted.
    const Reply reply = guarded(work);
    // For a deferred call, later() does the counting once the hash is done.
    if (!call.deferred && isRefusal(reply.status))
        m_attempts.recordFailure(keys, now());
    return reply;
}

// Lets the event loop go on while `work` runs on the pool, then answers from the loop. `finish`
// may throw like a handler, as it runs inside guarded(), but it runs after the handler has
// returned and must own what it uses.
template <typename T>
void ServiceServer::later(Call &call, const QStringList &keys, QFuture<T> work,
                          std::function<Reply(const T &)> finish)
{
    call.deferred = true;
    ++m_pendingHashes;
    auto *watcher = new QFutureWatcher<T>(this);
    // With `this` as the context the lambda runs on the server's thread, so `finish` can use the
    // store and the counts like any handler. The QPointer turns null if the connection is
    // destroyed meanwhile.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, keys, finish = std::move(finish),
             connection = QPointer<HttpConnection>(call.connection)] {
                // Not deleted at once: this runs in the watcher's own signal, and its result is
                // still read below.
                watcher->deleteLater();
                --m_pendingHashes;
                // Guesses sent all at once are hashed side by side: past the
                // limit, their outcome is not told. Counted even when the
                // client has gone.
                Reply reply;
                if (const auto wait = m_attempts.retryAfter(keys, now())) {
                    // The plain shape fits, as the callers are registration, sign-in and quick
                    // accounts, none of them an OAuth answer.
                    reply = tooManyAttempts(*wait, false);
                } else {
                    reply = guarded([&] { return finish(watcher->result()); });
                    if (isRefusal(reply.status))
                        m_attempts.recordFailure(keys, now());
                }
                if (connection)
                    send(connection, reply);
            });
    // Set after connect(), so that a hash that finishes quickly cannot signal before anyone
    // listens.
    watcher->setFuture(work);
}

// Returns the sign-in the bearer token belongs to, or throws 401. Handlers call it first, and take
// the user from the grant and not from the request.
AccessGrant ServiceServer::authenticate(const Call &call)
{
    const QString token = bearer(call.request);
    if (token.isEmpty())
        throw HttpError(401, QStringLiteral("请先登录"));
    auto grant = m_store.accessGrant(secrets::tokenHash(token), now());
    if (!grant)
        throw HttpError(401, signedOutMessage());
    return *grant;
}

// Makes an access and a refresh token that share a family, so that the whole sign-in can be
// revoked at once. A new sign-in passes a fresh family, refresh() the old one. The store gets
// hashes; the tokens themselves exist only in the returned answer.
QJsonObject ServiceServer::issueTokens(qint64 userId, const QString &family)
{
    const QString access = secrets::randomToken();
    const QString refresh = secrets::randomToken();
    // Read once, so both lifetimes start at the same moment: by default one hour for access and 30
    // days for refresh.
    const QDateTime at = now();
    m_store.pruneExpiredTokens(at);
    m_store.insertAccessToken(secrets::tokenHash(access), userId, family,
                              at.addSecs(m_options.accessTtlSeconds));
    m_store.insertRefreshToken(secrets::tokenHash(refresh), userId, family,
                               at.addSecs(m_options.refreshTtlSeconds));
    return {
        {QStringLiteral("access_token"), access},
        {QStringLiteral("refresh_token"), refresh},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), m_options.accessTtlSeconds},
    };
}

// Does in one go what the HTTP routes split up: check, hash, insert. The hash blocks the calling
// thread, which is why the routes run it on the pool between the two other steps.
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

// Refuses bad input with 400 and taken names with 409. The store is asked last, and the whole
// check comes before the costly hash.
void ServiceServer::checkNewUser(const std::optional<QString> &username,
                                 const std::optional<QString> &email,
                                 const std::optional<QString> &displayName, const QString &password)
{
    if (username && !isUsername(*username))
        throw HttpError(400, QStringLiteral("用户名格式不正确"));
    if (email)
        checkEmail(*email);
    // Either name is enough to sign in with, so just one of them is required.
    if (!username && !email)
        throw HttpError(400, QStringLiteral("缺少参数 email"));
    checkPassword(password);
    // Code points, not UTF-16 units: 64 emoji pass, although QString counts 128.
    if (displayName && codePoints(*displayName) > 64)
        throw HttpError(400, QStringLiteral("昵称不能超过 64 个字符"));
    // Gives an early answer but does not reserve the name; insertUser() deals with one that is
    // taken while the password is hashed.
    if (email && m_store.userByEmail(*email))
        throw HttpError(409, QStringLiteral("该邮箱已被注册"));
    if (username && m_store.userByUsername(*username))
        throw HttpError(409, QStringLiteral("该用户名已被使用"));
}

// The store's refusal does not say which name clashed, so both are looked up again for the right
// 409. When neither is found the cause is unknown and the answer is 500.
User ServiceServer::insertUser(const std::optional<QString> &username,
                               const std::optional<QString> &email,
                               const std::optional<QString> &displayName,
                               const QByteArray &passwordHash)
{
    auto user = m_store.createUser(username, email, displayName, passwordHash, now());
    if (!user) {
        // Another instance may have taken the name since the checks above.
        if (email && m_store.userByEmail(*email))
            throw HttpError(409, QStringLiteral("该邮箱已被注册"));
        if (username && m_store.userByUsername(*username))
            throw HttpError(409, QStringLiteral("该用户名已被使用"));
        throw HttpError(500, QStringLiteral("服务内部错误"));
    }
    return *user;
}

// Registers an application and returns its sending key, of which the store gets only the hash: the
// caller has to pass it on now. An empty clientId asks for a generated one.
RegisteredApplication ServiceServer::registerApplication(const QString &name,
                                                         const QString &description,
                                                         const QStringList &redirectUris,
                                                         const QString &clientId)
{
    if (name.trimmed().isEmpty())
        throw HttpError(400, QStringLiteral("应用名称不能为空"));
    if (redirectUris.isEmpty())
        throw HttpError(400, QStringLiteral("至少需要一个回调地址"));
    for (const QString &uri : redirectUris) {
        const QUrl url(uri, QUrl::StrictMode);
        // A relative address such as "example/callback" parses as valid but has no scheme, so it
        // is refused. Schemes other than http pass, for applications that register their own.
        if (!url.isValid() || url.scheme().isEmpty())
            throw HttpError(400, QStringLiteral("回调地址无效：%1").arg(uri));
    }
    RegisteredApplication result;
    // 8 random bytes make 16 hex digits after the prefix.
    result.clientId =
        clientId.isEmpty() ? QStringLiteral("app_") + secrets::randomHex(8) : clientId;
    result.sendingKey = QStringLiteral("tsk_") + secrets::randomToken();
    if (m_store.application(result.clientId))
        throw HttpError(409, QStringLiteral("应用标识已存在"));
    // Can still fail after the lookup above, when the id was taken in between; the answer is the
    // same 409.
    if (!m_store.createApplication({result.clientId, name.trimmed(), description.trimmed()},
                                   redirectUris, secrets::tokenHash(result.sendingKey), now()))
        throw HttpError(409, QStringLiteral("应用标识已存在"));
    return result;
}

// Replaces the stored hash and returns the new key, which cannot be read back later. Returns
// nullopt when the store did not set it.
std::optional<QString> ServiceServer::reissueSendingKey(const QString &clientId)
{
    const QString key = QStringLiteral("tsk_") + secrets::randomToken();
    if (!m_store.setApplicationKeyHash(clientId, secrets::tokenHash(key)))
        return std::nullopt;
    return key;
}

// Stores the message before announcing it: a large event carries just the id, and relayed() then
// has to find the message in the store.
Message ServiceServer::deliver(qint64 userId, const QString &title, const QString &body,
                               const QString &level, const QString &sourceName)
{
    const Message message = m_store.insertMessage(userId, title, body, level, sourceName, now());
    publish(userId, "message.created", message.toJson());
    return message;
}

// Refusals from checkNewUser() and insertUser() count against the address and the e-mail, so
// probing for registered e-mails runs into the limit. A malformed body is refused before that and
// is not counted.
ServiceServer::Reply ServiceServer::registerAccount(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString email = requiredText(body, QStringLiteral("email")).trimmed();
    // Not trimmed, unlike the e-mail: spaces may belong to a password.
    const QString password = requiredText(body, QStringLiteral("password"));
    std::optional<QString> displayName = optionalText(body, QStringLiteral("display_name"));
    if (displayName) {
        *displayName = displayName->trimmed();
        // A name of nothing but spaces is stored as no name.
        if (displayName->isEmpty())
            displayName.reset();
    }
    const QStringList keys{addressKey(call.connection->peerAddress()), identifierKey(email)};
    return attempt(call, keys, false, [&] {
        checkNewUser(std::nullopt, email, displayName, password);
        const bool fast = m_options.fastPasswordHashing;
        // The lambdas capture copies, as `call` and this function's variables are gone by the time
        // they run.
        later<std::optional<QByteArray>>(
            call, keys,
            QtConcurrent::run(&m_hashers,
                              [password, fast] { return secrets::hashPassword(password, fast); }),
            [this, email, displayName](const std::optional<QByteArray> &hash) -> Reply {
                if (!hash)
                    throw HttpError(500, QStringLiteral("服务内部错误"));
                const User user = insertUser(std::nullopt, email, displayName, *hash);
                // A new random family: this sign-in can be ended without touching the user's
                // others.
                QJsonObject tokens = issueTokens(user.id, secrets::randomHex(16));
                tokens.insert(QStringLiteral("account"), user.account);
                return {201, data(tokens)};
            });
        // A placeholder that is not sent, because later() has marked the call deferred.
        return Reply{};
    });
}

// Looks the user up on the event loop and verifies the password on the pool. An unknown name and a
// wrong password get the same 401, after about the same work.
ServiceServer::Reply ServiceServer::login(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString identifier = requiredText(body, QStringLiteral("login")).trimmed();
    const QString password = requiredText(body, QStringLiteral("password"));
    const auto user = identifier.contains(u'@') ? m_store.userByEmail(identifier)
                                                : m_store.userByUsername(identifier);
    // For a known user the key is the account, so switching between name and e-mail gives no extra
    // tries. An unknown name is counted as typed.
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
                       secrets::verifyDummy(fast);
                       return false;
                   });
        // For an unknown user the id is 0, but that value is not used: the dummy check returns
        // false and the lambda throws first.
        later<bool>(call, keys, check,
                    [this, userId = user ? user->id : 0,
                     account = user ? user->account : QString()](const bool &matches) -> Reply {
                        if (!matches)
                            throw HttpError(401, QStringLiteral("账号或密码错误"));
                        // Clears the count of this account alone. The address keeps its failures,
                        // which may concern other accounts.
                        m_attempts.reset(accountKey(userId));
                        QJsonObject tokens = issueTokens(userId, secrets::randomHex(16));
                        tokens.insert(QStringLiteral("account"), account);
                        return {200, data(tokens)};
                    });
        return Reply{};
    });
}

// Trades a refresh token for a new pair in the same family and marks the old one as rotated. The
// streams are closed together with the family, since an open stream would otherwise go on after
// the sign-in has ended.
ServiceServer::Reply ServiceServer::refresh(const Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString token = requiredText(body, QStringLiteral("refresh_token"));
    const auto record = m_store.refreshToken(secrets::tokenHash(token));
    // A token is expired from the very second of expiresAt on.
    if (!record || record->revoked || record->expiresAt <= now())
        throw HttpError(401, signedOutMessage());
    if (record->rotated) {
        // A rotated token came back: someone holds a copy. End the whole family.
        m_store.revokeFamily(record->family);
        closeFamily(record->family);
        throw HttpError(401, signedOutMessage());
    }
    // Marking the old token and storing the new pair belong together: a failure in between would
    // leave the client with a spent token and nothing in its place.
    m_store.transaction();
    // The record was read before the transaction, so this is the check that decides when two
    // requests bring the same token.
    if (!m_store.markRefreshRotated(record->id)) {
        // Rotated in the meantime by a request that came first: a replay too.
        m_store.rollback();
        m_store.revokeFamily(record->family);
        closeFamily(record->family);
        throw HttpError(401, signedOutMessage());
    }
    QJsonObject tokens;
    try {
        tokens = issueTokens(record->userId, record->family);
    } catch (...) {
        // Undoes the mark, so the client can try again with the same token; guarded() turns the
        // exception into the answer.
        m_store.rollback();
        throw;
    }
    m_store.commit();
    return {200, data(tokens)};
}

namespace {
constexpr auto kLogoutStreamGrace = std::chrono::milliseconds(500);
}

// Takes the refresh token as proof, so it works even when the access token has expired. An unknown
// token gets 200 too, as there is nothing left to sign out. The revocation is immediate; only the
// closing of streams waits.
ServiceServer::Reply ServiceServer::logout(const Call &call)
{
    const QJsonObject body = call.jsonBody();
    const QString token = requiredText(body, QStringLiteral("refresh_token"));
    if (const auto record = m_store.refreshToken(secrets::tokenHash(token))) {
        m_store.revokeFamily(record->family);
        // The device's open streams end a moment after it has the answer, so
        // that it has forgotten its tokens and sees a sign-out, not a failure.
        QTimer::singleShot(kLogoutStreamGrace, this,
                           [this, family = record->family] { closeFamily(family); });
    }
    return {200, data(QJsonObject())};
}

// The user is looked up again, because a grant names only an id; if no such user is found, the
// sign-in counts as ended.
ServiceServer::Reply ServiceServer::me(const Call &call)
{
    const AccessGrant grant = authenticate(call);
    const auto user = m_store.userById(grant.userId);
    if (!user)
        throw HttpError(401, signedOutMessage());
    return {200, data(userJson(*user))};
}

// Returns one page of the user's messages with the counts for the page controls. Bad parameters
// are refused, not corrected, so a client notices its mistake.
ServiceServer::Reply ServiceServer::listMessages(const Call &call)
{
    const AccessGrant grant = authenticate(call);
    // Only a missing parameter gets the fallback. With the bounds 1 to 100, "101", "abc" and an
    // empty value are all refused with 400.
    auto integer = [&](const QString &name, int fallback, int low, int high) {
        const auto text = call.parameter(name);
        if (!text)
            return fallback;
        bool ok = false;
        const int value = text->toInt(&ok);
        if (!ok || value < low || value > high)
            throw HttpError(
                400,
                QStringLiteral("参数 %1 必须是 %2 到 %3 之间的整数").arg(name).arg(low).arg(high));
        return value;
    };
    const int page = integer(QStringLiteral("page"), 1, 1, 1000000);
    const int pageSize = integer(QStringLiteral("page_size"), 20, 1, 100);

    MessageFilter filter;
    if (const auto unread = call.parameter(QStringLiteral("unread_only"))) {
        // Only "true" and "1" switch the filter on; an empty value is the same as leaving it out.
        if (*unread == QLatin1String("true") || *unread == QLatin1String("1"))
            filter.unreadOnly = true;
        else if (!unread->isEmpty() && *unread != QLatin1String("false") &&
                 *unread != QLatin1String("0"))
            throw HttpError(400, QStringLiteral("参数 unread_only 只能是 true 或 false"));
    }
    // Trimmed and case-folded, so " Backup " searches for "backup".
    filter.query = call.parameter(QStringLiteral("q")).value_or(QString()).trimmed().toCaseFolded();
    filter.source =
        call.parameter(QStringLiteral("source")).value_or(QString()).trimmed().toCaseFolded();
    // Not folded, unlike the two above: "INFO" is refused. Empty means any level.
    filter.level = call.parameter(QStringLiteral("level")).value_or(QString());
    if (!filter.level.isEmpty() && !levels.contains(filter.level))
        throw HttpError(400, QStringLiteral("参数 level 只能是 info、success、warning 或 error"));

    MessageCounts counts;
    // Also fills `counts`, which go into "meta" below.
    const QList<Message> items = m_store.messages(grant.userId, filter, page, pageSize, &counts);
    QJsonArray list;
    for (const Message &m : items)
        list.append(m.toJson());
    return {200,
            {{QStringLiteral("data"), list},
             {QStringLiteral("meta"), QJsonObject{
                                          {QStringLiteral("page"), page},
                                          {QStringLiteral("page_size"), pageSize},
                                          {QStringLiteral("total"), counts.total},
                                          {QStringLiteral("all_total"), counts.allTotal},
                                          {QStringLiteral("unread_total"), counts.unreadTotal},
                                      }}}};
}

// Marking a message a second time succeeds but sends no event, since nothing changed for the other
// clients.
ServiceServer::Reply ServiceServer::markRead(const Call &call, const QString &id)
{
    const AccessGrant grant = authenticate(call);
    if (!m_store.message(grant.userId, id))
        throw HttpError(404, QStringLiteral("消息不存在"));
    const bool changed = m_store.setMessageRead(grant.userId, id, now());
    // Read again to answer with the new state. The message may have been deleted since the first
    // look, hence the second 404.
    const auto message = m_store.message(grant.userId, id);
    if (!message)
        throw HttpError(404, QStringLiteral("消息不存在"));
    if (changed)
        publish(grant.userId, "message.read", message->toJson());
    return {200, data(message->toJson())};
}

// The event and the answer carry just the id, as the message is gone by then. Deleting it again
// gives 404 and no event.
ServiceServer::Reply ServiceServer::deleteMessage(const Call &call, const QString &id)
{
    const AccessGrant grant = authenticate(call);
    if (!m_store.deleteMessage(grant.userId, id))
        throw HttpError(404, QStringLiteral("消息不存在"));
    const QJsonObject deleted{{QStringLiteral("id"), id}};
    publish(grant.userId, "message.deleted", deleted);
    return {200, data(deleted)};
}

// Needs no sign-in, so a consent page can show the application's name beforehand. The return
// address has to be a registered one even for that.
ServiceServer::Reply ServiceServer::applicationInfo(const Call &call, const QString &clientId)
{
    const auto redirectUri = call.parameter(QStringLiteral("redirect_uri"));
    if (!redirectUri || redirectUri->isEmpty())
        throw HttpError(400, QStringLiteral("缺少参数 redirect_uri"));
    const auto app = m_store.application(clientId);
    if (!app)
        throw HttpError(404, QStringLiteral("应用不存在"));
    if (!m_store.hasRedirectUri(clientId, *redirectUri))
        throw HttpError(400, QStringLiteral("回调地址与应用登记的不一致"));
    return {200, data(QJsonObject{{QStringLiteral("name"), app->name},
                                  {QStringLiteral("description"), app->description}})};
}

// Reads and checks what authorize() and quickAccount() have in common. The address must be
// registered for this client, because the code will be sent there.
ServiceServer::AuthorizationInput ServiceServer::readAuthorization(const QJsonObject &body)
{
    AuthorizationInput input;
    input.clientId = requiredText(body, QStringLiteral("client_id"));
    input.redirectUri = requiredText(body, QStringLiteral("redirect_uri"));
    input.state = requiredText(body, QStringLiteral("state"));
    input.codeChallenge = requiredText(body, QStringLiteral("code_challenge"));
    const QString method = requiredText(body, QStringLiteral("code_challenge_method"));
    if (method != QLatin1String("S256"))
        throw HttpError(400, QStringLiteral("仅支持 S256 方式的 code_challenge"));
    if (!isChallenge(input.codeChallenge))
        throw HttpError(400, QStringLiteral("code_challenge 格式不正确"));
    // The state goes back into the return address, which is why its length is bounded.
    if (input.state.isEmpty() || input.state.size() > 1024)
        throw HttpError(400, QStringLiteral("state 不能为空且不能超过 1024 个字符"));
    const auto app = m_store.application(input.clientId);
    if (!app)
        throw HttpError(404, QStringLiteral("应用不存在"));
    if (!m_store.hasRedirectUri(input.clientId, input.redirectUri))
        throw HttpError(400, QStringLiteral("回调地址与应用登记的不一致"));
    input.application = *app;
    return input;
}

// Creates a code tied to the client, address, user and challenge, which token() compares when it
// is redeemed. The store gets the code's hash; the code itself goes out in the returned address,
// next to the caller's state.
QString ServiceServer::issueCode(const AuthorizationInput &input, qint64 userId)
{
    const QString code = secrets::randomToken();
    AuthorizationCode record;
    record.clientId = input.clientId;
    record.redirectUri = input.redirectUri;
    record.userId = userId;
    record.codeChallenge = input.codeChallenge;
    record.expiresAt = now().addSecs(codeTtlSeconds);
    m_store.insertCode(secrets::tokenHash(code), record);
    return formcodec::withParameters(input.redirectUri, {{QStringLiteral("code"), code},
                                                         {QStringLiteral("state"), input.state}});
}

// Signing in is checked before the body, so a signed-out client gets 401 whatever it sent.
ServiceServer::Reply ServiceServer::authorize(const Call &call)
{
    const AccessGrant grant = authenticate(call);
    const AuthorizationInput input = readAuthorization(call.jsonBody());
    return {200,
            data(QJsonObject{{QStringLiteral("redirect_to"), issueCode(input, grant.userId)}})};
}

// Signs in to an existing user name or creates it, then issues a code in the same step. The
// authorization is checked before any hashing, and the code is made only once the password has
// matched or the user was inserted.
ServiceServer::Reply ServiceServer::quickAccount(Call &call)
{
    const QJsonObject body = call.jsonBody();
    const AuthorizationInput input = readAuthorization(body);
    const QString username = requiredText(body, QStringLiteral("username")).trimmed();
    const QString password = requiredText(body, QStringLiteral("password"));
    std::optional<QString> email = optionalText(body, QStringLiteral("email"));
    // An e-mail of nothing but spaces counts as none, since it is optional here.
    if (email) {
        *email = email->trimmed();
        if (email->isEmpty())
            email.reset();
    }
    if (!isUsername(username))
        throw HttpError(400, QStringLiteral("用户名格式不正确"));

    const std::optional<User> user = m_store.userByUsername(username);
    const QStringList keys{addressKey(call.connection->peerAddress()),
                           user ? accountKey(user->id) : identifierKey(username)};
    // Captures `input` by value, as it runs from later() after this function has returned.
    auto answer = [this, input](const User &user, bool created) -> Reply {
        return {created ? 201 : 200,
                data(QJsonObject{{QStringLiteral("redirect_to"), issueCode(input, user.id)},
                                 {QStringLiteral("account"), user.account},
                                 {QStringLiteral("created"), created}})};
    };
    return attempt(call, keys, false, [&] {
        // With a known name the password decides; an e-mail sent along is ignored and changes
        // nothing on the account.
        if (user) {
            later<bool>(call, keys,
                        QtConcurrent::run(&m_hashers,
                                          [hash = user->passwordHash, password] {
                                              return secrets::verifyPassword(hash, password);
                                          }),
                        [this, user = *user, answer](const bool &matches) -> Reply {
                            if (!matches)
                                throw HttpError(401, QStringLiteral("用户名或密码错误"));
                            m_attempts.reset(accountKey(user.id));
                            return answer(user, false);
                        });
            return Reply{};
        }
        // The name was free a moment ago, but it may be taken while the hash runs; insertUser()
        // then answers 409 and no code is issued.
        checkNewUser(username, email, std::nullopt, password);
        const bool fast = m_options.fastPasswordHashing;
        later<std::optional<QByteArray>>(
            call, keys,
            QtConcurrent::run(&m_hashers,
                              [password, fast] { return secrets::hashPassword(password, fast); }),
            [this, username, email, answer](const std::optional<QByteArray> &hash) -> Reply {
                if (!hash)
                    throw HttpError(500, QStringLiteral("服务内部错误"));
                return answer(insertUser(username, email, std::nullopt, *hash), true);
            });
        return Reply{};
    });
}

// Redeems an authorization code for a client token. The request's form is checked first, then the
// code is taken, then the client, address and verifier are compared with what issueCode() stored.
ServiceServer::Reply ServiceServer::token(const Call &call)
{
    const auto form = formcodec::decode(call.request.body);
    if (!form)
        throw OAuthError{QStringLiteral("invalid_request"), QStringLiteral("请求内容无法解析")};
    // Treats an empty field like a missing one, so the values read below have content.
    auto field = [&](const char *name) {
        const auto value = formcodec::value(*form, QString::fromLatin1(name));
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
    // Checked before the code is taken, so a malformed verifier does not cost the client its code.
    if (!isVerifier(verifier))
        throw OAuthError{QStringLiteral("invalid_request"),
                         QStringLiteral("code_verifier 格式不正确")};

    // Taking the code burns it, whatever the rest of the request says.
    const QString codeHash = secrets::tokenHash(code);
    const auto record = m_store.takeCode(codeHash, now());
    const OAuthError invalid{QStringLiteral("invalid_grant"), QStringLiteral("授权码无效或已过期")};
    // A code that comes back may have been copied, so the tokens already given for it are
    // withdrawn. They are found by the code's hash, which insertClientToken() stores with them
    // below.
    if (record && record->used)
        m_store.revokeClientTokensOfCode(codeHash);
    if (!record || record->used || record->expiresAt <= now())
        throw invalid;
    // From here on the failures share one error, so the answer does not tell which value was
    // wrong.
    if (record->clientId != clientId || record->redirectUri != redirectUri)
        throw invalid;
    // Proves that the caller started this flow: only the one who made the challenge knows the
    // verifier that hashes to it.
    if (!secrets::equal(secrets::s256(verifier), record->codeChallenge))
        throw invalid;
    const auto user = m_store.userById(record->userId);
    if (!user)
        throw invalid;
    const QString access = secrets::randomToken();
    m_store.insertClientToken(secrets::tokenHash(access), user->id, clientId, codeHash,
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

// Accepts client tokens from token(), which are looked up apart from the access tokens of a
// sign-in. It gives the application the account number and nothing else.
ServiceServer::Reply ServiceServer::userinfo(const Call &call)
{
    const QString token = bearer(call.request);
    if (token.isEmpty())
        throw OAuthError{QStringLiteral("invalid_token"), QStringLiteral("缺少访问令牌"), 401};
    const auto userId = m_store.clientTokenUser(secrets::tokenHash(token), now());
    const auto user = userId ? m_store.userById(*userId) : std::nullopt;
    if (!user)
        throw OAuthError{QStringLiteral("invalid_token"), QStringLiteral("访问令牌无效或已过期"),
                         401};
    return {200, {{QStringLiteral("account"), user->account}}, true};
}

// Stores a message for an account on behalf of the application that owns the sending key. The key
// is checked before the body, and the application's name becomes the message's source, so a sender
// cannot choose it.
ServiceServer::Reply ServiceServer::notify(const Call &call)
{
    const QString key = bearer(call.request);
    // Without a key the store is not asked at all.
    const auto app =
        key.isEmpty() ? std::nullopt : m_store.applicationByKeyHash(secrets::tokenHash(key));
    if (!app)
        throw HttpError(401, QStringLiteral("发送密钥无效"));
    const QJsonObject body = call.jsonBody();
    const QString account = requiredText(body, QStringLiteral("account")).trimmed();
    const QString title = requiredText(body, QStringLiteral("title")).trimmed();
    const QString text = optionalText(body, QStringLiteral("body")).value_or(QString());
    const QString level =
        optionalText(body, QStringLiteral("level")).value_or(QStringLiteral("info"));
    if (title.isEmpty())
        throw HttpError(400, QStringLiteral("标题不能为空"));
    // Counted in code points after trimming, so an emoji is one of the 200.
    if (codePoints(title) > 200)
        throw HttpError(400, QStringLiteral("标题不能超过 200 个字符"));
    if (!levels.contains(level))
        throw HttpError(400, QStringLiteral("参数 level 只能是 info、success、warning 或 error"));
    const auto user = m_store.userByAccount(account);
    if (!user)
        throw HttpError(404, QStringLiteral("账号不存在"));
    return {201, data(deliver(user->id, title, text, level, app->name).toJson())};
}

} // namespace tesmo::service
