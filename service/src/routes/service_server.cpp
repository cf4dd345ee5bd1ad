/*
 * Turns an HTTP request into a JSON answer: path and query are decoded, a table picks the handler,
 * and what the handler returns or throws becomes a reply. handleRequest() keeps the Call on its
 * stack, guarded() runs route() on it and maps exceptions to statuses, and send() writes the
 * result unless the call was marked deferred. open() has to succeed before requests are served,
 * since it brings up libsodium, the store and the relay in that order. attempt() and
 * authenticate() are steps for handlers, built on the failure counts in m_attempts and on the
 * tokens in the store.
 */
#include "routes/service_server.h"

#include "base/secrets.h"
#include "base/service_log.h"
#include "common/json_text.h"
#include "common/utf8_text.h"
#include "routes/service_call.h"
#include "storage/store_error.h"

#include <QJsonDocument>
#include <QThread>

#include <algorithm>

namespace tesmo::service {

using namespace calls;

namespace {

// Shared by both answer shapes of tooManyAttempts(), so that the wording stays the same.
QString tooManyAttemptsMessage()
{
    return QStringLiteral("尝试次数过多，请稍后再试");
}

} // namespace

// The base class reads options.http before the options are moved into m_options. The relay is
// built from the store and the hub, so both members have to be declared before it.
ServiceServer::ServiceServer(ServiceOptions options, QObject *parent)
    : HttpServer(options.http, parent), m_options(std::move(options)),
      m_events(m_options.keepaliveSeconds),
      m_relay(m_store.database(), m_store.messages(), m_events)
{
    // With hashingWorkers at 0, a one-core machine gets 2 threads and an eight-core machine 8; a
    // positive setting is taken as it is, even 1.
    m_hashers.setMaxThreadCount(m_options.hashingWorkers > 0
                                    ? m_options.hashingWorkers
                                    : std::max(2, QThread::idealThreadCount()));
}

ServiceServer::~ServiceServer()
{
    // Queued hashes have nobody left to answer.
    m_hashers.clear();
    // Hashes already running cannot be dropped, so they are waited for before the members go.
    m_hashers.waitForDone();
}

// Stops at the first step that fails and leaves the reason in `error`, which must not be null. The
// steps build on one another: the stored addresses can be normalised once the store is open, and
// the relay starts last.
bool ServiceServer::open(QString *error)
{
    if (!secrets::initialize()) {
        *error = QStringLiteral("libsodium failed to initialise");
        return false;
    }
    if (!m_store.open(m_options.databasePath, error))
        return false;
    try {
        // Brings addresses registered earlier to the form that later lookups compare with, before
        // the first request can ask for one.
        m_store.applications().normaliseRedirectUris();
    } catch (const StoreUnavailable &) {
        *error = QStringLiteral("cannot bring the registered return addresses to normal form");
        return false;
    }
    if (!m_relay.start()) {
        *error = QStringLiteral("cannot listen for the events of other instances");
        return false;
    }
    return true;
}

void ServiceServer::handleRequest(const HttpRequest &request, HttpConnection *connection)
{
    // Handlers get this by reference and it ends with this function, so work that outlasts the
    // request has to copy what it needs.
    Call call{request, connection, {}, {}, {}, false, {}};
    // guarded() holds a reference to call.route, not a copy: the field is still empty here and
    // route() fills it in, so a later failure is logged with its route.
    const Reply reply = guarded(call.route, [&]() -> Reply {
        if (request.body.size() > limits().maxBodyBytes)
            throw HttpError(413, QStringLiteral("请求内容过大"));

        const QByteArray path = request.path();
        if (!path.startsWith('/'))
            throw HttpError(400, QStringLiteral("请求地址无效"));
        // Splitting comes before percent-decoding, so an encoded slash stays inside its segment.
        // "/api/v1/me" splits into "", "api", "v1", "me", and mid(1) drops the empty first part. A
        // trailing slash leaves an empty last segment, so "/api/v1/me/" has four segments and
        // matches no route.
        for (const QByteArray &segment : path.split('/').mid(1)) {
            auto decoded = strictUtf8(QByteArray::fromPercentEncoding(segment));
            if (!decoded)
                throw HttpError(404, QStringLiteral("接口不存在"));
            call.segments << *decoded;
        }
        auto query = form_codec::decode(request.query());
        if (!query)
            throw HttpError(400, QStringLiteral("查询参数无法解析"));
        call.query = *query;
        return route(call);
    });
    // A deferred call is answered later or kept open as a stream; sending here as well would
    // answer it twice.
    if (!call.deferred)
        send(connection, reply);
}

// Runs `work` and turns what it throws into a reply, so that callers deal with a status instead of
// exceptions. An HttpError gives an error object with a message, an OAuthError the flat error and
// error_description pair.
ServiceServer::Reply ServiceServer::guarded(const QByteArray &route,
                                            const std::function<Reply()> &work)
{
    try {
        return work();
    } catch (const HttpError &error) {
        return {
            error.status(),
            {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), error.message()}}}}};
    } catch (const OAuthError &error) {
        Reply reply{error.status,
                    {{QStringLiteral("error"), error.code},
                     {QStringLiteral("error_description"), error.description}},
                    true};
        // A 401 of the OAuth routes carries a Bearer challenge naming the error code, as clients
        // of that scheme expect.
        if (error.status == 401)
            reply.headers.append({QByteArrayLiteral("WWW-Authenticate"),
                                  "Bearer error=\"" + error.code.toLatin1() + "\""});
        return reply;
    } catch (const StoreUnavailable &) {
        // A store that cannot be reached is a passing state, told apart from the 500 below so that
        // the client may try again.
        return {503,
                {{QStringLiteral("error"),
                  QJsonObject{
                      {QStringLiteral("message"), QStringLiteral("服务暂时不可用，请稍后再试")}}}}};
    } catch (...) {
        // The route only: what an exception says may quote the request.
        qCCritical(serviceLog, "request failed unexpectedly: %s",
                   route.isEmpty() ? "before routing" : route.constData());
    }
    // A fault of the service, not of the request: the service keeps running.
    return {500,
            {{QStringLiteral("error"),
              QJsonObject{{QStringLiteral("message"), QStringLiteral("服务内部错误")}}}}};
}

// Cache-Control: no-store goes on every reply sent here, since answers may hold tokens or private
// messages. The reply's own headers follow the two fixed ones.
void ServiceServer::send(HttpConnection *connection, const Reply &reply)
{
    QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
    for (const auto &[name, value] : reply.headers)
        headers.append({name, value});
    connection->respond(reply.status, headers,
                        QJsonDocument(reply.body).toJson(QJsonDocument::Compact));
}

// Bodies for errors known by their status alone, in the same shape that guarded() gives an
// HttpError, so clients need one parser. A status without a case of its own gets the general
// message about a malformed request.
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

// Goes through the table in order and calls the first entry whose path and method both fit. A path
// that fits under another method is remembered, to answer 405 instead of 404.
ServiceServer::Reply ServiceServer::route(Call &call)
{
    struct Route
    {
        const char *method;
        const char *path; // a "*" segment is the call's target
        Reply (ServiceServer::*handler)(Call &);
    };
    // Order matters where two patterns fit one path and method: GET on "messages/stream" has to
    // meet its own entry ahead of wildcard entries.
    static const Route routes[] = {
        {"POST", "/api/v1/auth/register", &ServiceServer::registerAccount},
        {"POST", "/api/v1/auth/login", &ServiceServer::login},
        {"POST", "/api/v1/auth/refresh", &ServiceServer::refresh},
        {"POST", "/api/v1/auth/logout", &ServiceServer::logout},
        {"GET", "/api/v1/me", &ServiceServer::me},
        {"GET", "/api/v1/messages", &ServiceServer::listMessages},
        // Before "messages/*": a stream is not a message.
        {"GET", "/api/v1/messages/stream", &ServiceServer::stream},
        {"POST", "/api/v1/messages/*/read", &ServiceServer::markRead},
        {"DELETE", "/api/v1/messages/*", &ServiceServer::deleteMessage},
        {"GET", "/oauth/v1/applications/*", &ServiceServer::applicationInfo},
        {"POST", "/api/v1/oauth/authorize", &ServiceServer::authorize},
        {"POST", "/oauth/v1/quick-account", &ServiceServer::quickAccount},
        {"POST", "/oauth/v1/token", &ServiceServer::token},
        {"GET", "/oauth/v1/userinfo", &ServiceServer::userinfo},
        {"POST", "/api/v1/notify", &ServiceServer::notify},
    };

    // Segments are decoded; a pattern's are plain ASCII.
    auto match = [&](const char *path) -> std::optional<QString> {
        const QList<QByteArray> pattern = QByteArray(path).mid(1).split('/');
        if (pattern.size() != call.segments.size())
            return std::nullopt;
        QString target;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern.at(i) == "*")
                target = call.segments.at(i);
            else if (call.segments.at(i) != QLatin1String(pattern.at(i)))
                return std::nullopt;
        }
        // A pattern without "*" returns an empty string, which still counts as a match; nullopt
        // alone means that the path does not fit.
        return target;
    };
    bool pathKnown = false;
    for (const Route &route : routes) {
        const auto target = match(route.path);
        if (!target)
            continue;
        // The search goes on after a wrong method, as a later entry may serve the same path. GET
        // on "/api/v1/auth/login" fits one entry by path and none by method, and ends in 405.
        if (call.request.method != route.method) {
            pathKnown = true;
            continue;
        }
        call.target = *target;
        call.route = QByteArray(route.method) + ' ' + route.path;
        return (this->*route.handler)(call);
    }
    if (pathKnown)
        throw HttpError(405, QStringLiteral("不支持的请求方法"));
    throw HttpError(404, QStringLiteral("接口不存在"));
}

// The 429 answer in the shape its route uses: the flat OAuth pair for `oauth`, otherwise an error
// object with a message. `retryAfter` goes out as it is in Retry-After, which counts seconds.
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

// Runs `work` unless one of the keys has to wait, then counts a refusal against the keys. A call
// turned away with 429 here adds no failure of its own.
ServiceServer::Reply ServiceServer::attempt(Call &call, const QStringList &keys, bool oauth,
                                            const std::function<Reply()> &work)
{
    if (const auto wait = m_attempts.retryAfter(keys, now()))
        return tooManyAttempts(*wait, oauth);
    // guarded() is needed here although handleRequest() has one too: a thrown refusal would
    // otherwise pass by the count below.
    const Reply reply = guarded(call.route, work);
    // A deferred call has no outcome yet, so its placeholder reply says nothing about success or
    // failure.
    if (!call.deferred && isRefusal(reply.status))
        m_attempts.recordFailure(keys, now());
    return reply;
}

// Finds the sign-in behind the request's bearer token or throws 401, so a handler that goes on has
// a valid grant. A request without a token is asked to sign in; one whose token gives no grant is
// told that its sign-in has ended.
AccessGrant ServiceServer::authenticate(const Call &call)
{
    const QString token = bearer(call.request);
    if (token.isEmpty())
        throw HttpError(401, QStringLiteral("请先登录"));
    // The store is asked by the token's hash, so the token itself does not reach it.
    auto grant = m_store.tokens().accessGrant(secrets::tokenHash(token), now());
    if (!grant)
        throw HttpError(401, signedOutMessage());
    return *grant;
}

} // namespace tesmo::service
