/*
 * Sends requests to the service over HTTP and turns its JSON answers into values, as coroutines.
 * The calls for accounts, messages and authorization build a path and options and hand them to
 * request(), which waits for the answer in a Transfer and throws on any refusal. A 401 on an
 * authenticated request leads to refresh(), where concurrent callers share one flight, and then to
 * a single repeat. The client may be destroyed during a wait, so code that uses it afterwards
 * checks a QPointer first.
 */
#include "api/api_client.h"

#include "api/answer_decoder.h"
#include "api/message_event_stream.h"
#include "api/network_errors.h"
#include "common/form_codec.h"
#include "platform/logging.h"
#include "platform/one_shot_slot.h"
#include "platform/timers.h"
#include "tesmo/config.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <variant>

namespace tesmo {

namespace {

// One answer on its way: collects the body as it arrives, up to the cap its
// status allows, and gives up when the answer takes too long. Awaiting
// ended() resumes once the reply has finished or the transfer was given up.
class Transfer : public QObject
{
public:
    // The first outcome to reach end() stands; later ones are ignored.
    enum class Outcome
    {
        Finished,
        TimedOut,
        TooLarge,
        ReplyGone
    };

    // The deadline starts once and take() does not restart it, so it limits the whole transfer,
    // not the silence between two pieces.
    Transfer(QNetworkReply *reply, std::chrono::milliseconds timeout) : m_reply(reply)
    {
        connect(reply, &QNetworkReply::readyRead, this, &Transfer::take);
        // The last bytes may arrive together with the end, so they are taken first. If they exceed
        // the cap, take() has already ended the transfer as TooLarge and the Finished after it
        // changes nothing.
        connect(reply, &QNetworkReply::finished, this, [this] {
            take();
            end(Outcome::Finished);
        });
        // The reply destroyed first: its client went away.
        connect(reply, &QObject::destroyed, this, [this] { end(Outcome::ReplyGone); });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { end(Outcome::TimedOut); });
        m_deadline.start(timeout);
    }

    OneShotSlot<Outcome>::Awaiter ended() { return m_ended.wait(); }

    // Moves the body out and leaves an empty one, so a second call gives nothing.
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    // Reads no more than the cap still allows. With a cap of 100 and 60 bytes held, 50 arriving
    // bytes give a read of 40; the 10 left over end the transfer as TooLarge. A body of exactly
    // 100 bytes passes.
    void take()
    {
        if (m_ended.isFilled() || !m_reply)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const qsizetype cap = answer_decoder::bodyCap(status);
        m_body += m_reply->read(cap - m_body.size());
        if (m_reply->bytesAvailable() > 0)
            end(Outcome::TooLarge); // the rest is never read
    }

    // Inside a signal of the reply or the timer, both of which the waiting
    // coroutine destroys: the slot resumes it from the event loop.
    void end(Outcome outcome)
    {
        if (m_ended.isFilled())
            return;
        m_deadline.stop();
        // Without this, data arriving or the reply's destruction would still call in after the
        // outcome is settled. When the reply is being destroyed, m_reply is null already and there
        // is nothing to disconnect.
        if (m_reply)
            disconnect(m_reply, nullptr, this, nullptr);
        m_ended.fill(outcome);
    }

    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QByteArray m_body;
    OneShotSlot<Outcome> m_ended;
};

// The requester owns its reply and the HTTP client that sent it: one client
// per request, so the request has a connection of its own, dropped with the
// client whatever way the request ends.
class ReplyOwner
{
public:
    ReplyOwner() : m_network(new QNetworkAccessManager)
    {
        // Redirects are answers like any other: following one would carry the
        // bearer token to wherever it points.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    ReplyOwner(const ReplyOwner &) = delete;
    ReplyOwner &operator=(const ReplyOwner &) = delete;
    ~ReplyOwner() { release(); }

    QNetworkAccessManager *network() const { return m_network; }
    QNetworkReply *get() const { return m_reply; }
    void own(QNetworkReply *reply) { m_reply = reply; }
    // Can be called early and again by the destructor: the pointers are cleared, so the second
    // call does nothing. get() and network() are null afterwards, so whatever is needed of the
    // reply must be read before.
    void release()
    {
        if (m_reply)
            m_reply->abort();
        if (m_network)
            m_network->deleteLater(); // its replies and connections go with it
        m_reply = nullptr;
        m_network = nullptr;
    }

private:
    QPointer<QNetworkAccessManager> m_network;
    // A QPointer because ~ApiClient() deletes replies it does not own; get() then gives null and
    // release() has nothing to abort.
    QPointer<QNetworkReply> m_reply;
};

// A wait on a timer of `timers`; awaiting over() resumes from the event loop
// once `delay` has passed.
class Pause
{
public:
    Pause(const Timers &timers, std::chrono::milliseconds delay)
        : m_timer(timers.create(Qt::CoarseTimer)), m_delay(delay)
    {}

    // Points back to its Pause, which therefore has to outlive the wait.
    class Over
    {
    public:
        explicit Over(Pause *pause) : m_pause(pause) {}
        // Suspends even for a delay of zero, so the waiter never runs on without a turn of the
        // event loop.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            // The resumed coroutine may destroy the Pause and its timer. The zero timer lets the
            // timer's own callback return before that can happen.
            m_pause->m_timer->start(m_pause->m_delay, [waiter] {
                QTimer::singleShot(0, [waiter] { waiter.resume(); });
            });
        }
        void await_resume() const noexcept {}

    private:
        Pause *m_pause;
    };
    Over over() { return Over(this); }

private:
    std::unique_ptr<OneShotTimer> m_timer;
    std::chrono::milliseconds m_delay;
};

// Tells a caller that its wait ended because the client went away, not because the service
// answered.
NetworkError clientGone()
{
    return NetworkError(QNetworkReply::OperationCanceledError,
                        QString::fromUtf8("the service client was destroyed"));
}

// For "data" and "an object" this gives "member data is not an object".
std::string describe(const char *key, const char *what)
{
    return std::string("member ") + key + " is not " + what;
}

// An absent member reads as undefined, which is no object either, so it fails like one of the
// wrong type.
QJsonObject requireObject(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject())
        throw FormatError(describe(key, "an object"));
    return value.toObject();
}

// An empty text passes; absent, null and other types do not.
QString requireString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        throw FormatError(describe(key, "a text"));
    return value.toString();
}

// A text, or none when the member is absent or null.
std::optional<QString> optionalString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw FormatError(describe(key, "a text"));
    return value.toString();
}

// An integer, or none when the member is absent or null.
std::optional<int> optionalInt(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        throw FormatError(describe(key, "an integer"));
    const double number = value.toDouble();
    // JSON numbers arrive as doubles: 3.0 is taken as 3, while 2.5 differs from its whole part 2
    // and 3000000000 is beyond int, so both are refused.
    if (number != double(qint64(number)) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        throw FormatError(describe(key, "an integer"));
    return int(number);
}

// Strict mode refuses a malformed address instead of repairing it; an empty text is not valid
// either.
QUrl requireUri(const QJsonObject &object, const char *key)
{
    const QString text = requireString(object, key);
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid())
        throw FormatError(describe(key, "a valid URI"));
    return uri;
}

// One path segment, whatever the text holds: "/", "?", "#" and "%" are
// escaped, and the dot segments, which no escaping keeps (URI parsers decode
// "%2E"), are refused rather than let them move the request elsewhere.
QString pathSegment(const QString &text)
{
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        throw FormatError("a dot segment cannot name a resource");
    // "a/b" becomes "a%2Fb" and stays one segment. The encoded form is plain ASCII, so the Latin-1
    // conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// The refresh in flight. Every caller of refresh() waits on the same one;
// destroyed with the client, it leaves them all without an outcome.
class ApiClient::RefreshFlight
{
public:
    using Outcome = std::variant<bool, std::exception_ptr>;
    // Holds whether the tokens were renewed, or the exception that ended the attempt. A wait that
    // yields no value at all means the client is gone.
    OneShotSlot<Outcome> outcome;
};

QUrl ApiClient::defaultBaseUrl()
{
    return QUrl(QString::fromUtf8(config::apiBaseUrl));
}

ApiClient::ApiClient(Session &session, const Timers &timers, QUrl baseUrl, ApiClientOptions options,
                     QObject *parent)
    : QObject(parent), m_session(session), m_timers(timers), m_baseUrl(std::move(baseUrl)),
      m_options(options)
{}

// Deleting a reply emits destroyed, which ends its Transfer as ReplyGone, and request() then
// throws clientGone(). The list holds QPointers, so entries whose reply is gone already are null
// and deleting them does nothing.
ApiClient::~ApiClient()
{
    // Requests still on their way end now; their coroutines resume from the
    // event loop and find the client gone.
    for (const QPointer<QNetworkReply> &reply : std::exchange(m_replies, {}))
        delete reply.data();
}

// Paths start with a slash, so trailing slashes of the base are cut: a base ending in "/svc//" and
// "/api/v1/me" join as "/svc/api/v1/me". The path must come escaped, as pathSegment() leaves it.
QUrl ApiClient::address(const QString &path) const
{
    QString base = m_baseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

// Gives the object of a success answer and throws for the rest. attemptRefresh() relies on the
// difference: an ApiException without a status means no answer came (timeout or socket failure),
// one with a status means the service refused. The parameters are taken by value because they must
// live in the coroutine across its waits.
QCoro::Task<QJsonObject> ApiClient::request(QString path, RequestOptions options)
{
    QNetworkRequest outgoing(address(path));
    outgoing.setRawHeader("Content-Type", "application/json");
    // Kept for the whole request, to tell after a 401 whether the session has moved on to another
    // token. With no token in the session the request goes out without the header.
    const std::optional<QString> sentToken =
        options.authenticated ? m_session.accessToken() : std::nullopt;
    if (sentToken)
        outgoing.setRawHeader("Authorization", "Bearer " + sentToken->toUtf8());
    outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    ReplyOwner reply;
    QNetworkReply *sent = nullptr;
    switch (options.method) {
    case Method::Post:
        // A post without a body, as in markRead(), sends the JSON literal null, which still
        // matches the content type.
        sent = reply.network()->post(
            outgoing, options.body ? QJsonDocument(*options.body).toJson(QJsonDocument::Compact)
                                   : QByteArray("null"));
        break;
    case Method::Delete:
        sent = reply.network()->deleteResource(outgoing);
        break;
    case Method::Get:
        sent = reply.network()->get(outgoing);
        break;
    }
    reply.own(sent);
    // Drops entries of replies destroyed since, so the list does not grow with each request.
    m_replies.removeAll(nullptr);
    m_replies.append(sent);
    QPointer<ApiClient> self(this);
    // Nothing suspends between sending and this line, so no signal of the reply is missed.
    // Declared after the ReplyOwner, the transfer is destroyed before it, and aborting the reply
    // no longer reaches it.
    Transfer transfer(sent, options.timeout.value_or(m_options.transferTimeout));
    // A transfer is never gone before its awaiter, but a gone one reads as such.
    const Transfer::Outcome outcome =
        (co_await transfer.ended()).value_or(Transfer::Outcome::ReplyGone);
    // Comes before anything else that uses the client or the reply, since either may have vanished
    // during the wait.
    if (!self || !reply.get() || outcome == Transfer::Outcome::ReplyGone)
        throw clientGone();
    // The query may carry what the user searched for: never logged.
    const QString logged = path.section(QLatin1Char('?'), 0, 0);
    if (outcome == Transfer::Outcome::TimedOut) { // a silent peer counts as a lost one
        qCDebug(lcApi) << logged << "timed out";
        throw ApiException(tr("无法连接Tesmo服务，请检查网络与 API 地址"));
    }

    // An answer given up for its length has its status; its body is unreadable.
    const bool tooLarge = outcome == Transfer::Outcome::TooLarge;
    const QNetworkReply::NetworkError error = reply.get()->error();
    // An error for which restatesStatus() holds is not thrown here: status and body are read
    // below, so the service's own message can reach the caller. A reply given up for its length
    // has not finished, so its error is not consulted.
    if (!tooLarge && !networkerrors::restatesStatus(*reply.get())) {
        qCDebug(lcApi) << logged << "failed:" << error;
        // Thrown without a status, like a timeout, which makes a refresh count the answer as lost
        // and ask again.
        if (networkerrors::isSocketLevel(error))
            throw ApiException(tr("无法连接Tesmo服务，请检查网络与 API 地址"));
        throw NetworkError(error, reply.get()->errorString());
    }
    const QVariant statusAttribute =
        reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        throw NetworkError(QNetworkReply::ProtocolFailure, QString::fromUtf8("no HTTP status"));
    const int status = statusAttribute.toInt();
    qCDebug(lcApi) << logged << status;
    const QByteArray body = transfer.takeBody();
    // Drops the connection before a refresh, which may take several attempts and pauses. Status,
    // error and body have been taken out by now.
    reply.release();

    if (status == 401 && options.authenticated && options.allowRefresh) {
        // A refresh that ended while this request was on its way has renewed
        // the token already: repeat with it rather than refresh once more.
        const std::optional<QString> current = m_session.accessToken();
        // If the request went out with token A and the session now holds B, it is repeated with B
        // at once. If the token is the same, or either one is missing, refresh() decides.
        bool refreshed = sentToken && current && *current != *sentToken;
        if (!refreshed)
            refreshed = co_await refresh();
        if (!self)
            throw clientGone();
        if (refreshed) {
            options.authenticated = true;
            // Limits this to one repeat: a second 401 is decoded and thrown like any refusal. The
            // repeated call reads the session's token afresh. When the refresh gave nothing, the
            // first 401 is decoded below instead.
            options.allowRefresh = false;
            const QJsonObject repeated = co_await request(path, options);
            co_return repeated;
        }
    }

    // Checked only after the 401 handling, which needs just the status, so an overlong 401 can
    // still lead to a refresh.
    if (tooLarge)
        throw FormatError("answer body is too long");
    const auto decoded = answer_decoder::decode(status, body);
    if (const auto *answer = std::get_if<QJsonObject>(&decoded))
        co_return *answer;
    const auto &refusal = std::get<answer_decoder::ErrorAnswer>(decoded);
    // Without a message from the service the text is made from the status, as in "请求失败 (500)".
    throw ApiException(refusal.message.value_or(tr("请求失败 (%1)").arg(status)), status);
}

// The first caller creates the flight and starts it; those who come while it lasts only wait.
// Three requests refused at the same time thus cause one refresh, and all three get its result or
// its exception.
QCoro::Task<bool> ApiClient::refresh()
{
    const bool starting = !m_refreshFlight;
    if (starting)
        m_refreshFlight = std::make_unique<RefreshFlight>();
    // Waiting before the flight starts: it may end at once.
    auto joined = m_refreshFlight->outcome.wait();
    if (starting)
        runRefreshFlight(); // runs on by itself; its outcome reaches every waiter
    // The outcome is kept in this coroutine and no member is used from here on, so the client need
    // not exist any more.
    const std::optional<RefreshFlight::Outcome> outcome = co_await std::move(joined);
    if (!outcome)
        throw clientGone();
    if (const auto *error = std::get_if<std::exception_ptr>(&*outcome))
        std::rethrow_exception(*error);
    co_return std::get<bool>(*outcome);
}

// Nobody awaits this task, so an exception must be caught and passed on as an outcome, or the
// waiters would never resume. The flight is taken out of m_refreshFlight before it is filled, so
// that a later refresh() starts a new one instead of joining one that has ended.
QCoro::Task<> ApiClient::runRefreshFlight()
{
    QPointer<ApiClient> self(this);
    RefreshFlight::Outcome outcome = false;
    try {
        outcome = co_await performRefresh();
    } catch (...) {
        outcome = std::current_exception();
    }
    // A client gone has left the waiters without an outcome already.
    if (self && m_refreshFlight)
        std::exchange(m_refreshFlight, {})->outcome.fill(std::move(outcome));
}

// True means the session holds new tokens. Only a lost answer is asked for again, with the same
// token: the service may have rotated the pair already, and it gives that same pair again to an
// old token presented soon enough.
QCoro::Task<bool> ApiClient::performRefresh()
{
    QPointer<ApiClient> self(this);
    const std::optional<QString> sent = m_session.refreshToken();
    // Without a refresh token nothing can be renewed, so what is left of the session is cleared.
    if (!sent || sent->isEmpty()) {
        co_await m_session.clear();
        co_return false;
    }

    // Started before the first attempt, so the time spent waiting for answers counts towards the
    // window as well as the pauses.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (std::size_t retry = 0;; ++retry) {
        const RefreshAttempt attempt = co_await attemptRefresh(*sent);
        if (!self)
            co_return false;
        switch (attempt) {
        case RefreshAttempt::Renewed:
            co_return true;
        case RefreshAttempt::Refused:
            // Clears the session only if it still holds the refused token; a sign-in completed
            // meanwhile keeps its own.
            if (m_session.refreshToken() == sent)
                co_await m_session.clear();
            co_return false;
        // The service did not reject the token, so the session stays and a later request may try
        // again.
        case RefreshAttempt::Failed:
            co_return false;
        case RefreshAttempt::Lost:
            break;
        }
        // Guards the at() below. With two delays there are up to three attempts, numbered 0 to 2,
        // and the last is not followed by a pause.
        if (retry == refreshRetryDelays.size())
            co_return false;
        const std::chrono::milliseconds delay = refreshRetryDelays.at(retry);
        // The coming pause is counted in advance. With a window of 10 s, say, 8 s elapsed and a
        // delay of 2 s, it stops here. Asking too late is worse than giving up, because the
        // service answers a late replay of a rotated token by ending the sign-in.
        if (std::chrono::milliseconds(sinceFirst.elapsed()) + delay >= refreshRetryWindow)
            co_return false;
        qCDebug(lcApi) << "refresh answer lost, asking again in" << delay.count() << "ms";
        Pause pause(m_timers, delay);
        Pause::Over over = pause.over();
        co_await over;
        // Signed out or in again meanwhile: the token is nobody's to renew.
        if (!self || m_session.refreshToken() != sent)
            co_return false;
    }
}

// A 401 is Refused and an ApiException without a status is Lost. Other statuses, unreadable
// answers and a session that has changed are Failed, which neither repeats the request nor clears
// the session.
QCoro::Task<ApiClient::RefreshAttempt> ApiClient::attemptRefresh(QString token)
{
    QPointer<ApiClient> self(this);
    try {
        QJsonObject body;
        body.insert(QString::fromUtf8("refresh_token"), token);
        const QString path = QString::fromUtf8("/api/v1/auth/refresh");
        // Must not refresh on a 401: request() would then call refresh() and wait for the very
        // flight this attempt belongs to, which could never end.
        const RequestOptions options{.method = Method::Post,
                                     .body = body,
                                     .authenticated = false,
                                     .allowRefresh = false,
                                     .timeout = m_options.refreshTimeout};
        const QJsonObject answer = co_await request(path, options);
        if (!self)
            co_return RefreshAttempt::Failed;
        const QJsonObject data = requireObject(answer, "data");
        // Signed out or in again meanwhile: these tokens belong to nobody now.
        if (m_session.refreshToken() != token)
            co_return RefreshAttempt::Failed;
        // Both tokens are read before either is stored, so an answer that lacks one leaves the
        // session as it was.
        const QString accessToken = requireString(data, "access_token");
        const QString refreshToken = requireString(data, "refresh_token");
        // A sign-out that began before this answer is still ahead of it.
        if (!co_await m_session.saveRefreshed(accessToken, refreshToken, token))
            co_return RefreshAttempt::Failed;
        qCDebug(lcApi) << "tokens renewed";
        co_return RefreshAttempt::Renewed;
    } catch (const ApiException &error) {
        qCDebug(lcApi) << "refresh failed, status" << error.statusCode().value_or(0);
        if (error.statusCode() == 401)
            co_return RefreshAttempt::Refused;
        if (!error.statusCode())
            co_return RefreshAttempt::Lost;
    } catch (...) {
        qCDebug(lcApi) << "refresh answer unreadable";
    }
    co_return RefreshAttempt::Failed;
}

// Serves signing in and registering, which differ in the path and in the name of the identifier
// member: "email" when registering, otherwise "login". The tokens are in the session before the
// caller gets the data object.
QCoro::Task<QJsonObject> ApiClient::login(QString identifier, QString password,
                                          std::optional<QString> displayName, Login kind)
{
    const bool registerAccount = kind == Login::Register;
    QJsonObject body;
    body.insert(registerAccount ? QString::fromUtf8("email") : QString::fromUtf8("login"),
                identifier);
    body.insert(QString::fromUtf8("password"), password);
    if (displayName)
        body.insert(QString::fromUtf8("display_name"), *displayName);
    QPointer<ApiClient> self(this);
    const QString path = registerAccount ? QString::fromUtf8("/api/v1/auth/register")
                                         : QString::fromUtf8("/api/v1/auth/login");
    // Unauthenticated, so a 401 for wrong credentials goes to the caller as a refusal and does not
    // start a refresh.
    const RequestOptions options{.method = Method::Post, .body = body, .authenticated = false};
    const QJsonObject answer = co_await request(path, options);
    if (!self)
        throw clientGone();
    const QJsonObject data = requireObject(answer, "data");
    const QString accessToken = requireString(data, "access_token");
    const QString refreshToken = requireString(data, "refresh_token");
    co_await m_session.save(accessToken, refreshToken);
    co_return data;
}

QCoro::Task<> ApiClient::logout()
{
    // Watches the session, not the client: the local sign-out must still happen if the client is
    // destroyed while the service is being told.
    QPointer<Session> session(&m_session);
    if (const auto token = m_session.refreshToken()) {
        try {
            QJsonObject body;
            body.insert(QString::fromUtf8("refresh_token"), *token);
            const QString path = QString::fromUtf8("/api/v1/auth/logout");
            const RequestOptions options{
                .method = Method::Post, .body = body, .authenticated = false};
            co_await request(path, options);
        } catch (...) {
            // Signing out never depends on the service.
        }
    }
    if (session)
        co_await session->clear();
}

QCoro::Task<User> ApiClient::me()
{
    const QString path = QString::fromUtf8("/api/v1/me");
    const RequestOptions options;
    const QJsonObject answer = co_await request(path, options);
    co_return User(requireObject(answer, "data"));
}

// For page 2, unread only and the text " x ", the parameters are page=2, page_size=20,
// unread_only=true and q=x. A text or source of nothing but spaces is left out.
QCoro::Task<MessagePage> ApiClient::messages(MessageQuery query)
{
    const int page = query.page;
    FormPairs parameters{{QString::fromUtf8("page"), QString::number(page)},
                         {QString::fromUtf8("page_size"), QString::fromUtf8("20")}};
    if (query.unreadOnly)
        parameters.append({QString::fromUtf8("unread_only"), QString::fromUtf8("true")});
    if (const QString text = query.query.trimmed(); !text.isEmpty())
        parameters.append({QString::fromUtf8("q"), text});
    if (const QString text = query.source.trimmed(); !text.isEmpty())
        parameters.append({QString::fromUtf8("source"), text});
    if (!query.level.isEmpty())
        parameters.append({QString::fromUtf8("level"), query.level});

    const QString path = QString::fromUtf8("/api/v1/messages?") + form_codec::encode(parameters);
    const RequestOptions options;
    const QJsonObject answer = co_await request(path, options);

    // An absent or null meta stays an empty object, so the defaults below apply; any other type is
    // an error.
    QJsonObject meta;
    if (const QJsonValue value = answer.value(QLatin1String("meta"));
        !value.isUndefined() && !value.isNull()) {
        if (!value.isObject())
            throw FormatError("member meta is not an object");
        meta = value.toObject();
    }
    const QJsonValue data = answer.value(QLatin1String("data"));
    if (!data.isArray())
        throw FormatError("member data is not a list");

    MessagePage result;
    // One malformed entry fails the whole page; none is skipped silently.
    for (const QJsonValue item : data.toArray()) {
        if (!item.isObject())
            throw FormatError("a message is not an object");
        result.items.append(Message(item.toObject()));
    }
    // Without a page in the answer the requested one is kept, and absent totals become 0. The page
    // size is read only so that a value of the wrong type is refused.
    result.page = optionalInt(meta, "page").value_or(page);
    (void)optionalInt(meta, "page_size");
    result.total = optionalInt(meta, "total").value_or(0);
    result.allTotal = optionalInt(meta, "all_total").value_or(0);
    result.unreadTotal = optionalInt(meta, "unread_total").value_or(0);
    co_return result;
}

QCoro::Task<> ApiClient::markRead(QString id)
{
    // An id of "." or ".." throws here, before anything is sent.
    const QString path =
        QString::fromUtf8("/api/v1/messages/") + pathSegment(id) + QString::fromUtf8("/read");
    const RequestOptions options{.method = Method::Post};
    co_await request(path, options);
}

QCoro::Task<> ApiClient::deleteMessage(QString id)
{
    const QString path = QString::fromUtf8("/api/v1/messages/") + pathSegment(id);
    const RequestOptions options{.method = Method::Delete};
    co_await request(path, options);
}

QCoro::Task<ClientApplication> ApiClient::authorizationApplication(AuthorizationRequest request)
{
    const QString path =
        QString::fromUtf8("/oauth/v1/applications/") + pathSegment(request.clientId()) +
        QLatin1Char('?') +
        form_codec::encode({{QString::fromUtf8("redirect_uri"), request.redirectUriText()}});
    const RequestOptions options{.authenticated = false};
    // The parameter named request hides the method, hence "this->".
    const QJsonObject answer = co_await this->request(path, options);
    const QJsonObject data = requireObject(answer, "data");
    // A missing name stays absent, so the caller can tell it from an empty one; a missing
    // description becomes an empty text.
    co_return ClientApplication{.name = optionalString(data, "name"),
                                .description =
                                    optionalString(data, "description").value_or(QString())};
}

QCoro::Task<QUrl> ApiClient::authorizeApplication(AuthorizationRequest request)
{
    const QString path = QString::fromUtf8("/api/v1/oauth/authorize");
    const RequestOptions options{.method = Method::Post, .body = request.toJson()};
    const QJsonObject answer = co_await this->request(path, options);
    // The address is only checked and returned; going there is left to the caller.
    co_return requireUri(requireObject(answer, "data"), "redirect_to");
}

QCoro::Task<QuickAccountResult> ApiClient::quickAccount(AuthorizationRequest request,
                                                        QString password)
{
    const QString path = QString::fromUtf8("/oauth/v1/quick-account");
    // Sent without the bearer token, and so a 401 is reported as a refusal and does not lead to a
    // refresh.
    const RequestOptions options{.method = Method::Post,
                                 .body = request.toQuickAccountJson(password),
                                 .authenticated = false};
    const QJsonObject answer = co_await this->request(path, options);
    const QJsonObject data = requireObject(answer, "data");
    QuickAccountResult result;
    result.redirectTo = requireUri(data, "redirect_to");
    result.account = requireString(data, "account");
    const QJsonValue created = data.value(QLatin1String("created"));
    // When absent or null, the member keeps the default of QuickAccountResult; another type is an
    // error, as for the two required members.
    if (!created.isUndefined() && !created.isNull()) {
        if (!created.isBool())
            throw FormatError(describe("created", "a boolean"));
        result.created = created.toBool();
    }
    co_return result;
}

// Makes a new stream on each call and passes the parent on as its owner; a caller that gives none
// has to delete it.
MessageEventStream *ApiClient::messageEvents(QObject *parent)
{
    return new MessageEventStream(*this, parent);
}

} // namespace tesmo
