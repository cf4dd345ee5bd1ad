/*
 * Checks the client's request machinery beneath the service calls: what a request looks like on
 * the wire, how answers and lost connections become results or errors, and how a 401 leads to a
 * refresh and one repeat. Timing is scripted: the server holds an answer until the test responds,
 * and the refresh's pauses end only when a test fires them or asks for them to end at once. The
 * refresh tests follow one path, a request with a1 refused, r1 traded for a2 and r2, the request
 * sent again, and vary who else acts during it and what fails.
 */
#include "api_fixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tesmo;
using namespace tesmo::test;

namespace {

// One text stands for refused, reset, closed and timed-out connections alike, so these tests fail
// if the client's wording changes.
const QString connectFailure = QStringLiteral("无法连接Tesmo服务，请检查网络与 API 地址");
// The pair a successful refresh yields; meByToken accepts its access token a2.
const QByteArray tokens2 = R"({"data":{"access_token":"a2","refresh_token":"r2"}})";
// Silent peers are given up on quickly.
const ApiClientOptions quickTimeOut{.transferTimeout = std::chrono::milliseconds(300)};
// A refresh given up on as quickly.
const ApiClientOptions quickRefresh{.transferTimeout = std::chrono::milliseconds(300),
                                    .refreshTimeout = std::chrono::milliseconds(300)};

using Options = ApiClient::RequestOptions;
using Method = ApiClient::Method;

// A JSON object of exactly `size` bytes: `json` padded with white space.
QByteArray padded(const QByteArray &json, qsizetype size)
{
    // JSON allows white space after the value, so padding changes the size and not the meaning.
    // The size must be no smaller than the text itself.
    return json + QByteArray(size - json.size(), ' ');
}

// How a request to `path` ends (none: no error), or nothing when it has not
// ended within five seconds.
std::optional<std::exception_ptr> endingWithin5s(ApiClient &client, const QString &path)
{
    // Two levels are needed: an empty optional means still running, a null exception_ptr inside it
    // means ended well.
    std::optional<std::exception_ptr> ending;
    // The lambda captures nothing and takes all it needs as parameters, because parameters are
    // copied into the coroutine's frame while captures stay behind in the lambda object.
    auto call = [](ApiClient *client, QString path,
                   std::optional<std::exception_ptr> *into) -> QCoro::Task<> {
        try {
            const ApiClient::RequestOptions options;
            co_await client->request(path, options);
            *into = std::exception_ptr();
        } catch (...) {
            *into = std::current_exception();
        }
    };
    auto task = call(&client, path, &ending);
    (void)QTest::qWaitFor([&] { return ending.has_value(); }, 5000);
    // Still empty if the wait ran out, which callers must check before they look at the error.
    return ending;
}

// /api/v1/me answers 401 to every token but a2.
Answer meByToken(const RecordedRequest &request)
{
    // Only the exact header with a2 is let in, so a request that succeeds proves that the
    // refreshed token was used.
    if (request.header("Authorization") == "Bearer a2")
        return Answer::json(200, R"({"data":{"account":"100"}})");
    // This message is what a caller gets to see when the refresh brings no new token; several
    // tests look for it.
    return Answer::json(401, R"({"error":{"message":"登录已过期"}})");
}

} // namespace

// A fresh fixture for each row, signed in with a1 and r1. Tests with short time limits or other
// tokens build their own at the start.
class TestApiTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { f = std::make_unique<ApiFixture>(); }
    void cleanup() { f.reset(); }

    void requestShape_data();
    void requestShape();
    void ownConnectionClosedAfterAnswer();
    void addressKeepsPathAndQuery();
    void answers_data();
    void answers();
    void connectionFailures_data();
    void connectionFailures();
    void nonHttpAnswerPassesUnchanged();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void lostRefreshAnswerIsAskedForAgain_data();
    void lostRefreshAnswerIsAskedForAgain();
    void lostRefreshAnswersAreAskedForAFewTimesOnly_data();
    void lostRefreshAnswersAreAskedForAFewTimesOnly();
    void signOutDuringThePauseEndsTheRefresh();
    void refreshWaitsLongerThanOtherRequests();
    void bodyCaps_data();
    void bodyCaps();
    void unauthenticated401DoesNotRefresh();
    void refreshThenRepeatWithNewToken_data();
    void refreshThenRepeatWithNewToken();
    void repeatIsNotRefreshedAgain();
    void refusedRefreshClearsSession();
    void failedRefreshKeepsSession_data();
    void failedRefreshKeepsSession();
    void noRefreshTokenClearsWithoutNetwork();
    void concurrent401sShareOneRefresh();
    void late401AfterARefreshRepeatsWithoutAnother();
    void refreshIsSingleFlight();
    void refreshIgnoresSessionChangedMeanwhile_data();
    void refreshIgnoresSessionChangedMeanwhile();
    void clientDestroyedMidRequest();

private:
    std::unique_ptr<ApiFixture> f;
};

// Rows pair the options of a request with the exact bytes expected. In the last column no value
// means that the header must be absent, which is not the same as an empty one.
void TestApiTransport::requestShape_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<std::optional<QJsonObject>>("body");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<std::optional<QString>>("accessToken");
    QTest::addColumn<QByteArray>("wireMethod");
    QTest::addColumn<QByteArray>("wireBody");
    QTest::addColumn<std::optional<QByteArray>>("authorization");

    const std::optional<QJsonObject> none;
    const std::optional<QString> a1 = QStringLiteral("a1");
    QTest::newRow("GET with token") << int(Method::Get) << none << true << a1 << QByteArray("GET")
                                    << QByteArray() << std::optional<QByteArray>("Bearer a1");
    // A token is at hand, but a request that does not ask for authentication must not give it
    // away.
    QTest::newRow("GET unauthenticated")
        << int(Method::Get) << none << false << a1 << QByteArray("GET") << QByteArray()
        << std::optional<QByteArray>();
    // A missing token does not stop the request; it goes out without the header.
    QTest::newRow("GET without token")
        << int(Method::Get) << none << true << std::optional<QString>() << QByteArray("GET")
        << QByteArray() << std::optional<QByteArray>();
    // Any text counts as a token, the empty one too (the server trims "Bearer ").
    QTest::newRow("GET with empty token")
        << int(Method::Get) << none << true << std::optional<QString>(QString())
        << QByteArray("GET") << QByteArray() << std::optional<QByteArray>("Bearer");
    // A POST without a body sends the JSON text null, while GET and DELETE send no bytes at all.
    QTest::newRow("POST without body is null")
        << int(Method::Post) << none << true << a1 << QByteArray("POST") << QByteArray("null")
        << std::optional<QByteArray>("Bearer a1");
    QTest::newRow("POST with body")
        << int(Method::Post)
        << std::optional<QJsonObject>(QJsonObject{{QStringLiteral("name"), QStringLiteral("中文")}})
        << false << a1 << QByteArray("POST") << QByteArray("{\"name\":\"中文\"}")
        << std::optional<QByteArray>();
    QTest::newRow("DELETE has no body")
        << int(Method::Delete) << none << true << a1 << QByteArray("DELETE") << QByteArray()
        << std::optional<QByteArray>("Bearer a1");
}

void TestApiTransport::requestShape()
{
    QFETCH(int, method);
    QFETCH(std::optional<QJsonObject>, body);
    QFETCH(bool, authenticated);
    QFETCH(std::optional<QString>, accessToken);
    QFETCH(QByteArray, wireMethod);
    QFETCH(QByteArray, wireBody);
    QFETCH(std::optional<QByteArray>, authorization);

    // The refresh token is there in every row, so only the access token decides about the header.
    f = std::make_unique<ApiFixture>(accessToken, QStringLiteral("r1"));
    f->server.route(wireMethod, "/x", Answer::json(200, "{}"));
    run(f->client->request(
        QStringLiteral("/x"),
        Options{.method = Method(method), .body = body, .authenticated = authenticated}));

    const auto requests = f->server.requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests.first();
    QCOMPARE(request.method, wireMethod);
    QCOMPARE(request.target, QByteArray("/x"));
    QCOMPARE(request.body, wireBody);
    // Sent with every method, even where there is no body.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.hasHeader("Authorization"), authorization.has_value());
    if (authorization)
        QCOMPARE(request.header("Authorization"), *authorization);
}

// Each request has a connection of its own, which the client closes once it has the answer.
void TestApiTransport::ownConnectionClosedAfterAnswer()
{
    // The server keeps connections open: only the client can close them.
    f->server.route("GET", "/x", Answer::json(200, "{}"));
    run(f->client->request(QStringLiteral("/x"), {}));
    // Comes after the first has ended, when a kept connection would be free for reuse.
    run(f->client->request(QStringLiteral("/x"), {}));

    const auto requests = f->server.requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[0].connection != requests[1].connection);
    // The close reaches the server through the event loop, some time after the request has
    // returned, so the check has to wait for it.
    QTRY_VERIFY(f->server.closedByClient(requests[0].connection));
    QTRY_VERIFY(f->server.closedByClient(requests[1].connection));
}

void TestApiTransport::addressKeepsPathAndQuery()
{
    // The base address ends in a slash and the path begins with one; joining them must not give
    // //a/b.
    ApiClient client(*f->session, f->timers,
                     QUrl(f->server.baseUrl().toString() + QLatin1Char('/')));
    f->server.route("GET", "/a/b", Answer::json(200, "{}"));
    // The query has to pass untouched. Decoding %26 would split the value a&b in two, and the key
    // e without a value must not gain an equals sign.
    run(client.request(QStringLiteral("/a/b?q=%E4%BD%A0+x&s=a%26b%2Fc&e"), {}));
    QCOMPARE(f->server.requests().first().target, QByteArray("/a/b?q=%E4%BD%A0+x&s=a%26b%2Fc&e"));
}

// The result column counts only for rows that end well, the message column only for an
// ApiException.
void TestApiTransport::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("message");

    // No body is read as an empty object, so calls that need no data work with 204 and with an
    // empty 200.
    QTest::newRow("204 empty body") << 204 << QByteArray() << "none" << QByteArray("{}") << "";
    QTest::newRow("200 object") << 200 << QByteArray(R"({"data":{"a":1}})") << "none"
                                << QByteArray(R"({"data":{"a":1}})") << "";
    QTest::newRow("200 empty body") << 200 << QByteArray() << "none" << QByteArray("{}") << "";
    QTest::newRow("400 with message")
        << 400 << QByteArray(R"({"error":{"message":"标题不能为空"}})") << "ApiException"
        << QByteArray() << "标题不能为空";
    // Without a message from the service the client makes one from the status, here 请求失败 (400).
    QTest::newRow("400 without error")
        << 400 << QByteArray("{}") << "ApiException" << QByteArray() << "请求失败 (400)";
    QTest::newRow("502 empty body")
        << 502 << QByteArray() << "ApiException" << QByteArray() << "请求失败 (502)";
    QTest::newRow("error without message") << 403 << QByteArray(R"({"error":{"code":"x"}})")
                                           << "ApiException" << QByteArray() << "请求失败 (403)";
    // An empty message is still a message, so the text made from the status does not take its
    // place.
    QTest::newRow("empty message kept")
        << 409 << QByteArray(R"({"error":{"message":""}})") << "ApiException" << QByteArray() << "";
    // A 302 is not followed but reported like other statuses outside the success range.
    QTest::newRow("redirect is an answer")
        << 302 << QByteArray() << "ApiException" << QByteArray() << "请求失败 (302)";
    // Valid JSON is not enough: the answer must be an object.
    QTest::newRow("array body") << 200 << QByteArray("[1,2]") << "FormatError" << QByteArray()
                                << "";
    QTest::newRow("scalar body") << 200 << QByteArray("1") << "FormatError" << QByteArray() << "";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "FormatError" << QByteArray() << "";
    QTest::newRow("truncated JSON")
        << 200 << QByteArray(R"({"data":)") << "FormatError" << QByteArray() << "";
    // The byte 0xFF cannot occur in UTF-8, and it must fail the answer instead of turning into a
    // replacement character.
    QTest::newRow("invalid UTF-8")
        << 200 << QByteArray("{\"a\":\"\xff\"}") << "FormatError" << QByteArray() << "";
    // An unreadable body outranks the status: this 500 is a FormatError, whereas the empty 502
    // above is an ApiException.
    QTest::newRow("error status, body not JSON")
        << 500 << QByteArray("Internal Server Error") << "FormatError" << QByteArray() << "";
    QTest::newRow("error not an object")
        << 400 << QByteArray(R"({"error":"bad"})") << "FormatError" << QByteArray() << "";
    QTest::newRow("message not a text")
        << 400 << QByteArray(R"({"error":{"message":7}})") << "FormatError" << QByteArray() << "";
    // Qt's JSON reader alone would drop a U+FEFF that opens a text.
    QTest::newRow("text opening with U+FEFF")
        << 200
        << QByteArray("\xEF\xBB\xBF{\"\xEF\xBB\xBFk\":[\"\xEF\xBB\xBFx\",\"\\\\\xEF\xBB\xBF\"]}")
        << "none" << QByteArray(R"({"\ufeffk":["\ufeffx","\\\ufeff"]})") << "";
    QTest::newRow("message opening with U+FEFF")
        << 400 << QByteArray("{\"error\":{\"message\":\"\xEF\xBB\xBF标题\"}}") << "ApiException"
        << QByteArray() << QStringLiteral("\uFEFF标题");
    QTest::newRow("U+FEFF escaped by a backslash")
        << 200 << QByteArray("{\"a\":\"\\\xEF\xBB\xBF\"}") << "FormatError" << QByteArray() << "";
}

void TestApiTransport::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QByteArray, result);
    QFETCH(QString, message);

    // Sent raw, since many of these bodies are not JSON, though the header claims that they are.
    f->server.route("GET", "/x", Answer::raw(status, body, {{"Content-Type", "application/json"}}));
    QJsonObject answer;
    std::exception_ptr error;
    // Caught by hand because a row needs either the answer or the error.
    try {
        answer = run(f->client->request(QStringLiteral("/x"), {}));
    } catch (...) {
        error = std::current_exception();
    }
    QCOMPARE(kindOf(error), kind);
    if (kind == QLatin1String("none"))
        QCOMPARE(answer, QJsonDocument::fromJson(result).object());
    // Gives nothing for a FormatError or for no error at all, so those rows end here.
    if (const auto api = apiException(error)) {
        QCOMPARE(api->message(), message);
        QCOMPARE(api->statusCode(), std::optional<int>(status));
    }
}

// Three ways to get no answer, which must look the same to the user.
void TestApiTransport::connectionFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("refused") << "refused";
    QTest::newRow("reset") << "reset";
    QTest::newRow("closed before the answer") << "closed";
}

void TestApiTransport::connectionFailures()
{
    QFETCH(QString, failure);
    if (failure == QLatin1String("refused"))
        f->server.refuse();
    else if (failure == QLatin1String("reset"))
        f->server.route("GET", "/x", Answer::reset());
    else
        f->server.route("GET", "/x", Answer::close());

    const auto api = apiException(failureOf(f->client->request(QStringLiteral("/x"), {})));
    QVERIFY(api);
    // The missing status is how a caller tells that the service never answered, as opposed to
    // answering with an error.
    QCOMPARE(api->message(), connectFailure);
    QCOMPARE(api->statusCode(), std::nullopt);
}

void TestApiTransport::nonHttpAnswerPassesUnchanged()
{
    // A TLS client meets a peer that speaks plain text: not a socket failure,
    // so the client's own error reaches the caller as it is.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        // Writes at once, without waiting for a request: the client is still at its TLS handshake
        // and takes these bytes for a broken one. The sockets are children of the server and go
        // with it.
        while (QTcpSocket *socket = plain.nextPendingConnection())
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    // A second client on the fixture's session and timers, because the fixture's own talks plain
    // http.
    ApiClient tls(*f->session, f->timers,
                  QUrl(QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort())));
    QCOMPARE(kindOf(failureOf(tls.request(QStringLiteral("/x"), {}))),
             QStringLiteral("NetworkError"));
}

void TestApiTransport::silentServerTimesOut_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::newRow("no answer at all") << Answer::hold();
    // The limit has to cover the body too, not just the wait for the head of the answer.
    QTest::newRow("head, then a body that never ends") << Answer::stream(200, {});
}

// A peer that keeps the connection and says nothing more fails the request
// like a lost connection, and the connection is dropped.
void TestApiTransport::silentServerTimesOut()
{
    QFETCH(Answer, answer);
    f = std::make_unique<ApiFixture>(QStringLiteral("a1"), QStringLiteral("r1"), quickTimeOut);
    f->server.route("GET", "/x", answer);

    // The request should end after about 300 ms; five seconds leave room for a slow machine and
    // still keep a hanging request from blocking the run.
    const auto ending = endingWithin5s(*f->client, QStringLiteral("/x"));
    // Fails when the request was still waiting, before the empty optional is read.
    QVERIFY(ending);
    const auto api = apiException(*ending);
    QVERIFY(api);
    QCOMPARE(api->message(), connectFailure);
    QCOMPARE(api->statusCode(), std::nullopt);
    const auto exchanges = f->server.exchanges("/x");
    if (!exchanges.isEmpty())
        QTRY_VERIFY(exchanges.first()->closedByPeer());
    // Giving up must also free the connection, not only report the error.
    QTRY_VERIFY(f->server.closedByClient(f->server.requests().first().connection));
}

// How an answer to a refresh is lost after the service may have rotated the pair.
void TestApiTransport::lostRefreshAnswerIsAskedForAgain_data()
{
    QTest::addColumn<Answer>("lost");
    QTest::newRow("connection closed") << Answer::close();
    QTest::newRow("connection reset") << Answer::reset();
    QTest::newRow("no answer in time") << Answer::hold();
}

// The refresh is asked again with the same token, which the service answers
// with the pair it rotated into: the user stays signed in.
void TestApiTransport::lostRefreshAnswerIsAskedForAgain()
{
    QFETCH(Answer, lost);
    // Both limits are 300 ms, so the row without an answer moves on to its pause quickly.
    f = std::make_unique<ApiFixture>(QStringLiteral("a1"), QStringLiteral("r1"), quickRefresh);
    // The timers are manual: unless something fires them, the refresh would stay in its first
    // pause and the run would not end.
    f->endPausesAtOnce();
    f->server.route("GET", "/api/v1/me", &meByToken);
    // Lost until the client has paused once: Qt may send a POST again by
    // itself when its connection closed unanswered.
    f->server.route("POST", "/api/v1/auth/refresh", [this, lost](const RecordedRequest &) {
        // The fixture notes a pause in ended just before it fires the timer, so the list stops
        // being empty exactly when the client is about to ask again. From then on the pair is
        // handed out.
        return f->ended.isEmpty() ? lost : Answer::json(200, tokens2);
    });

    QJsonObject answer;
    // The caller notices nothing of the lost answer: the request simply succeeds after the repeat.
    QVERIFY_THROWS_NO_EXCEPTION(answer = run(f->client->request(QStringLiteral("/api/v1/me"), {})));
    QCOMPARE(answer.value(QLatin1String("data")).toObject().value(QLatin1String("account")),
             QJsonValue(QStringLiteral("100")));
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("a2")));
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r2")));
    // One pause, and its length is the first of the client's own table.
    QCOMPARE(f->ended, QList<std::chrono::milliseconds>{ApiClient::refreshRetryDelays[0]});
    const auto refreshes = f->server.requests("/api/v1/auth/refresh");
    // Not exactly two, because Qt's own resending can add to the count.
    QVERIFY(refreshes.size() >= 2);
    // Sending anything but r1 would defeat the retry, since r1 is what the service can match to
    // the pair it has already made.
    for (const RecordedRequest &sent : refreshes)
        QCOMPARE(sent.json().value(QLatin1String("refresh_token")), QJsonValue("r1"));
}

void TestApiTransport::lostRefreshAnswersAreAskedForAFewTimesOnly_data()
{
    // The same ways of losing an answer, this time for every attempt.
    lostRefreshAnswerIsAskedForAgain_data();
}

// Each pause longer than the one before, a few of them, and then the refresh
// has failed: the pair is kept, the 401 fails, and the next 401 refreshes
// afresh.
void TestApiTransport::lostRefreshAnswersAreAskedForAFewTimesOnly()
{
    QFETCH(Answer, lost);
    f = std::make_unique<ApiFixture>(QStringLiteral("a1"), QStringLiteral("r1"), quickRefresh);
    f->endPausesAtOnce();
    f->server.route("GET", "/api/v1/me", &meByToken);
    // With no attempt ever answered, the refresh has to use up its pauses and give up.
    f->server.route("POST", "/api/v1/auth/refresh", lost);

    // The caller gets the 401 of its own request, not the connection failure of the refresh behind
    // it.
    const auto api = apiException(failureOf(f->client->request(QStringLiteral("/api/v1/me"), {})));
    QVERIFY(api);
    QCOMPARE(api->statusCode(), std::optional<int>(401));
    QCOMPARE(api->message(), QStringLiteral("登录已过期"));
    // A lost answer is no refusal, so the user stays signed in with the old pair.
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r1")));
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("a1")));
    // One attempt before the first pause and one after each. More requests than attempts may
    // arrive for the reason given in the test before.
    const int attempts = f->ended.size() + 1;
    QVERIFY(f->server.requests("/api/v1/auth/refresh").size() >= attempts);
    QCOMPARE(f->ended.size(), qsizetype(ApiClient::refreshRetryDelays.size()));
    for (qsizetype i = 1; i < f->ended.size(); ++i)
        QVERIFY(f->ended.at(i) > f->ended.at(i - 1));
    // No pause may outlast the failed refresh.
    QVERIFY(f->timers.active().isEmpty());

    // The failure must not be remembered: the next 401 starts over with r1 and this time gets a2
    // and r2.
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(200, tokens2));
    run(f->client->request(QStringLiteral("/api/v1/me"), {}));
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r2")));
}

// A sign-out while the refresh waits to ask again: the token is nobody's now.
void TestApiTransport::signOutDuringThePauseEndsTheRefresh()
{
    // The reset sends the refresh into its first pause. Here the pauses are not ended at once, so
    // it stays there until the test fires the timer.
    f->server.route("POST", "/api/v1/auth/refresh", Answer::reset());
    std::optional<bool> result;
    auto join = [](ApiClient *client, std::optional<bool> *into) -> QCoro::Task<> {
        *into = co_await client->refresh();
    };
    auto task = join(f->client.get(), &result);
    // An active timer is the sign that the attempt has failed and the pause has begun.
    QTRY_COMPARE(f->timers.active().size(), 1);
    // Counted instead of assumed to be one, as Qt may have sent the POST twice.
    const int sent = f->server.requests("/api/v1/auth/refresh").size();

    // Must come before the timer fires, so that the refresh wakes to a session without its token.
    run(f->session->clear());
    // The sign-out leaves the pause running; the refresh finds out when it wakes.
    QVERIFY(f->timers.active().first()->fire());
    QTRY_VERIFY(result.has_value());
    QCOMPARE(*result, false);
    // Another request would present a token that its user has given up.
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), sent);
    QVERIFY(!f->session->isSignedIn());
    // An absent key also yields an empty text, so this holds if the token was never written back.
    QCOMPARE(f->store.items.value(Session::refreshTokenKey), QString());
}

// An ordinary request gives up sooner than the service may take to answer a
// refresh; the refresh waits.
void TestApiTransport::refreshWaitsLongerThanOtherRequests()
{
    // Shortens only the ordinary limit to 300 ms; the limit for a refresh keeps its default.
    f = std::make_unique<ApiFixture>(QStringLiteral("a1"), QStringLiteral("r1"), quickTimeOut);
    f->server.route("GET", "/api/v1/me", &meByToken);
    f->server.route("POST", "/api/v1/auth/refresh", Answer::hold());
    std::optional<QJsonObject> answer;
    auto call = [](ApiClient *client, std::optional<QJsonObject> *into) -> QCoro::Task<> {
        const QString path = QStringLiteral("/api/v1/me");
        const ApiClient::RequestOptions options;
        *into = co_await client->request(path, options);
    };
    auto task = call(f->client.get(), &answer);
    // The first request has been refused by now and hangs on the refresh, which the server leaves
    // unanswered.
    QTRY_COMPARE(f->server.exchanges("/api/v1/auth/refresh").size(), 1);
    // 600 ms, twice the ordinary limit: a refresh held to that limit would have been dropped by
    // now.
    QTest::qWait(int(2 * quickTimeOut.transferTimeout.count()));
    QVERIFY(f->server.exchanges("/api/v1/auth/refresh").first()->isOpen());
    f->server.exchanges("/api/v1/auth/refresh").first()->respond(Answer::json(200, tokens2));
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r2")));
    // One request in all, so the wait did not turn into a retry.
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
}

void TestApiTransport::bodyCaps_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    // 65,536 bytes for error answers and 16,777,216 bytes for the others.
    const qsizetype errorCap = 64 << 10;
    const qsizetype answerCap = 16 << 20;
    const QByteArray error = R"({"error":{"message":"太长了"}})";
    const QByteArray data = R"({"data":{}})";
    // With a length announced the excess can be seen at once; a chunked body has to be counted as
    // it comes in.
    for (const bool chunked : {false, true}) {
        const char *how = chunked ? ", chunked" : "";
        QTest::addRow("error body at the cap%s", how)
            << 400 << padded(error, errorCap) << chunked << "ApiException"
            << "太长了";
        // The byte too many is only a blank. Cutting the body at the cap would leave readable
        // JSON, so this row shows that a long body is refused and not shortened.
        QTest::addRow("error body one byte over%s", how)
            << 400 << padded(error, errorCap + 1) << chunked << "FormatError"
            << "";
        QTest::addRow("answer at the cap%s", how)
            << 200 << padded(data, answerCap) << chunked << "none"
            << "";
        // The larger cap applies to success answers, and exceeding it fails a request that the
        // service has accepted.
        QTest::addRow("answer one byte over%s", how)
            << 200 << padded(data, answerCap + 1) << chunked << "FormatError"
            << "";
    }
}

// Bodies are read up to a cap (error answers are short; a success answer is
// at most a page of messages); a longer body is not read, and the answer is
// unreadable. With or without a length announced up front.
void TestApiTransport::bodyCaps()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    if (chunked) {
        f->server.route("GET", "/x",
                        Answer::stream(status, {{"Content-Type", "application/json"}}));
        // The body can only be sent once there is an exchange to send it on. The connection ends
        // with the fixture's server, so it does not carry over to the next row.
        connect(&f->server, &TestHttpServer::requestReceived, this, [this, body] {
            Exchange *exchange = f->server.exchanges("/x").constLast();
            // Pieces of 1 MiB; mid stops at the end of the data. The largest body, 16 MiB and one
            // byte, goes out in 17 pieces, the last a single byte.
            for (qsizetype at = 0; at < body.size(); at += 1 << 20)
                exchange->send(body.mid(at, 1 << 20));
            exchange->end();
        });
    } else {
        f->server.route("GET", "/x", Answer::raw(status, body));
    }
    const std::exception_ptr error = failureOf(f->client->request(QStringLiteral("/x"), {}));
    QCOMPARE(kindOf(error), kind);
    if (const auto api = apiException(error)) {
        QCOMPARE(api->message(), message);
        QCOMPARE(api->statusCode(), std::optional<int>(status));
    }
}

// At the login a 401 means a wrong password and not an expired token, so refreshing would be
// pointless and the service's message has to get through.
void TestApiTransport::unauthenticated401DoesNotRefresh()
{
    f->server.route("POST", "/api/v1/auth/login",
                    Answer::json(401, R"({"error":{"message":"账号或密码错误"}})"));
    const auto api = apiException(failureOf(f->client->request(
        QStringLiteral("/api/v1/auth/login"),
        Options{.method = Method::Post, .body = QJsonObject{}, .authenticated = false})));
    QVERIFY(api);
    QCOMPARE(api->message(), QStringLiteral("账号或密码错误"));
    QCOMPARE(api->statusCode(), std::optional<int>(401));
    QVERIFY(f->server.requests("/api/v1/auth/refresh").isEmpty());
    // The failed login leaves the user who is already signed in alone.
    QVERIFY(f->session->isSignedIn());
}

void TestApiTransport::refreshThenRepeatWithNewToken_data()
{
    QTest::addColumn<bool>("keychainWritable");
    QTest::newRow("keychain takes the new pair") << true;
    // The service has rotated the pair: the refresh counts, the new pair is
    // used and written once the keychain is back.
    QTest::newRow("keychain locked meanwhile") << false;
}

void TestApiTransport::refreshThenRepeatWithNewToken()
{
    QFETCH(bool, keychainWritable);
    // Set before the request, so the new pair meets a store that takes no writes.
    f->store.writable = keychainWritable;
    f->server.route("GET", "/api/v1/me", &meByToken);
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(200, tokens2));

    const QJsonObject answer = run(f->client->request(QStringLiteral("/api/v1/me"), {}));
    QCOMPARE(answer.value(QLatin1String("data")).toObject().value(QLatin1String("account")),
             QJsonValue(QStringLiteral("100")));

    const auto refreshes = f->server.requests("/api/v1/auth/refresh");
    // One refresh, even when the pair cannot be saved: asking again would not help the store.
    QCOMPARE(refreshes.size(), 1);
    QCOMPARE(refreshes[0].json(),
             (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("r1")}}));
    // The expired access token is not sent along; the refresh token in the body is enough.
    QVERIFY(!refreshes[0].hasHeader("Authorization"));
    const auto me = f->server.requests("/api/v1/me");
    // The refused request and its repeat.
    QCOMPARE(me.size(), 2);
    QCOMPARE(me[1].header("Authorization"), QByteArray("Bearer a2"));
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("a2")));
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r2")));
    // While the store is locked the session keeps the pair in memory and marks it as unsaved.
    QCOMPARE(f->session->hasUnsavedPair(), !keychainWritable);

    // The next refresh sends the newest token, never the rotated one.
    QVERIFY(run(f->client->refresh()));
    // r1 was used up by the first refresh. Reading it back from the locked store instead of the
    // session would lose the sign-in.
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").last().json(),
             (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("r2")}}));
    if (!keychainWritable)
        f->store.setWritable(true);
    // The test asks for no further save: the waiting pair has to reach the store by itself once it
    // takes writes again.
    QTRY_COMPARE(f->store.items.value(Session::refreshTokenKey), QStringLiteral("r2"));
    QVERIFY(!f->session->hasUnsavedPair());
}

// The service refuses a2 as well. The order is request, 401, refresh, repeat, 401, and there it
// ends; refreshing after each 401 would go round for ever.
void TestApiTransport::repeatIsNotRefreshedAgain()
{
    f->server.route("GET", "/api/v1/me", Answer::json(401, R"({"error":{"message":"仍然无效"}})"));
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(200, tokens2));

    const auto api = apiException(failureOf(f->client->request(QStringLiteral("/api/v1/me"), {})));
    QVERIFY(api);
    QCOMPARE(api->message(), QStringLiteral("仍然无效"));
    QCOMPARE(api->statusCode(), std::optional<int>(401));
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
    QCOMPARE(f->server.requests("/api/v1/me").size(), 2);
}

// A 401 to the refresh itself is a clear no: the refresh token is worthless, so the session is
// cleared. Compare failedRefreshKeepsSession, where nothing has been decided.
void TestApiTransport::refusedRefreshClearsSession()
{
    f->server.route("GET", "/api/v1/me", &meByToken);
    f->server.route("POST", "/api/v1/auth/refresh",
                    Answer::json(401, R"({"error":{"message":"refresh refused"}})"));
    QSignalSpy changed(f->session.get(), &Session::changed);

    const auto api = apiException(failureOf(f->client->request(QStringLiteral("/api/v1/me"), {})));
    QVERIFY(api);
    // The message belongs to the caller's own request; that of the refresh stays inside.
    QCOMPARE(api->message(), QStringLiteral("登录已过期"));
    QCOMPARE(api->statusCode(), std::optional<int>(401));
    QVERIFY(!f->session->isSignedIn());
    QCOMPARE(f->session->refreshToken(), std::nullopt);
    QCOMPARE(changed.size(), 1);
    // Without a new token there is nothing to repeat the request with.
    QCOMPARE(f->server.requests("/api/v1/me").size(), 1);
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
}

// None of these answers says that the token is invalid. Signing the user out over a passing fault
// would cost them their session for nothing.
void TestApiTransport::failedRefreshKeepsSession_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::newRow("cannot connect") << "unreachable";
    QTest::newRow("server error") << "500";
    QTest::newRow("no data") << "no data";
    QTest::newRow("token not a text") << "bad token";
    QTest::newRow("not JSON") << "not json";
}

void TestApiTransport::failedRefreshKeepsSession()
{
    QFETCH(QString, refresh);
    // Needed where the refresh pauses to ask again, as after a lost connection.
    f->endPausesAtOnce();
    if (refresh == QLatin1String("unreachable")) {
        // The 401 is the last thing this server says: the refresh finds nobody.
        f->server.route("GET", "/api/v1/me", [this](const RecordedRequest &request) {
            // Called while the 401 is being prepared: this answer still goes out, and connections
            // made later are refused.
            f->server.refuse();
            return meByToken(request);
        });
    } else {
        f->server.route("GET", "/api/v1/me", &meByToken);
        // Only the last of these bodies is not JSON. The one with a number for access_token has a
        // proper refresh token, which must not be stored alone.
        const QByteArray body =
            refresh == QLatin1String("500")       ? QByteArray("{}")
            : refresh == QLatin1String("no data") ? QByteArray(R"({"ok":true})")
            : refresh == QLatin1String("bad token")
                ? QByteArray(R"({"data":{"access_token":1,"refresh_token":"r2"}})")
                : QByteArray("<html>");
        f->server.route("POST", "/api/v1/auth/refresh",
                        Answer::raw(refresh == QLatin1String("500") ? 500 : 200, body));
    }

    const auto api = apiException(failureOf(f->client->request(QStringLiteral("/api/v1/me"), {})));
    QVERIFY(api);
    QCOMPARE(api->statusCode(), std::optional<int>(401));
    QCOMPARE(api->message(), QStringLiteral("登录已过期"));
    // Both halves of the old pair are still there, so a later request can try again.
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("a1")));
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r1")));
}

// With no refresh token the 401 cannot be mended, so the session is cleared right away, as one
// change.
void TestApiTransport::noRefreshTokenClearsWithoutNetwork()
{
    f = std::make_unique<ApiFixture>(QStringLiteral("a1"), std::nullopt);
    f->server.route("GET", "/api/v1/me", &meByToken);
    QSignalSpy changed(f->session.get(), &Session::changed);

    const auto api = apiException(failureOf(f->client->request(QStringLiteral("/api/v1/me"), {})));
    QVERIFY(api);
    QCOMPARE(api->statusCode(), std::optional<int>(401));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f->session->accessToken(), std::nullopt);
    // Counts requests to any path, so it also rules out a refresh sent without a token.
    QCOMPARE(f->server.requests().size(), 1);
}

// Two refreshes at once would both present r1, and the second could find it used up and sign the
// user out.
void TestApiTransport::concurrent401sShareOneRefresh()
{
    f->server.route("GET", "/api/v1/me", &meByToken);
    // Held open, so that the second 401 surely falls into the time of the running refresh.
    f->server.route("POST", "/api/v1/auth/refresh", Answer::hold());

    std::optional<QJsonObject> first, second;
    auto runOne = [](ApiClient *client, std::optional<QJsonObject> *into) -> QCoro::Task<> {
        const QString path = QStringLiteral("/api/v1/me");
        const ApiClient::RequestOptions options;
        *into = co_await client->request(path, options);
    };
    auto one = runOne(f->client.get(), &first);
    auto two = runOne(f->client.get(), &second);

    // Both 401s are read (the client closes each connection once it has read
    // the answer) while the one refresh is still unanswered.
    QTRY_COMPARE(f->server.exchanges("/api/v1/auth/refresh").size(), 1);
    const auto me = f->server.requests("/api/v1/me");
    QCOMPARE(me.size(), 2);
    QTRY_VERIFY(f->server.closedByClient(me[0].connection) &&
                f->server.closedByClient(me[1].connection));
    // Gives the client a turn to act on the second 401; a refresh started for it would then show
    // in the count below.
    QCoreApplication::processEvents();

    f->server.exchanges("/api/v1/auth/refresh").first()->respond(Answer::json(200, tokens2));
    QTRY_VERIFY(first && second);
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
    const auto all = f->server.requests("/api/v1/me");
    // Two refused and two repeated; the repeats are the last two to arrive and both carry a2.
    QCOMPARE(all.size(), 4);
    QCOMPARE(all[2].header("Authorization"), QByteArray("Bearer a2"));
    QCOMPARE(all[3].header("Authorization"), QByteArray("Bearer a2"));
}

void TestApiTransport::late401AfterARefreshRepeatsWithoutAnother()
{
    // The first request's 401 comes only after a second request has been
    // refused, refreshed and repeated: its token is renewed already.
    int calls = 0;
    f->server.route("GET", "/api/v1/me", [&calls](const RecordedRequest &request) {
        // Only the first request is held. The later ones are judged by their token.
        return ++calls == 1 ? Answer::hold() : meByToken(request);
    });
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(200, tokens2));

    std::optional<QJsonObject> first, second;
    auto runOne = [](ApiClient *client, std::optional<QJsonObject> *into) -> QCoro::Task<> {
        const QString path = QStringLiteral("/api/v1/me");
        const ApiClient::RequestOptions options;
        *into = co_await client->request(path, options);
    };
    auto one = runOne(f->client.get(), &first);
    // Makes sure that the held request is the one from the first caller before the second one
    // starts.
    QTRY_COMPARE(f->server.exchanges("/api/v1/me").size(), 1);
    auto two = runOne(f->client.get(), &second);
    // By now the second caller has been refused, has refreshed and has succeeded, so the session
    // holds a2 while the first request is still out with a1.
    QTRY_VERIFY(second);
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);

    // This 401 speaks of a1. The client has to see that the session's token is a newer one and
    // just repeat; another refresh would use up r2 without need.
    f->server.exchanges("/api/v1/me")
        .first()
        ->respond(Answer::json(401, R"({"error":{"message":"登录已过期"}})"));
    QTRY_VERIFY(first);
    QCOMPARE(first->value(QLatin1String("data")).toObject().value(QLatin1String("account")),
             QJsonValue(QStringLiteral("100")));
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
    const auto all = f->server.requests("/api/v1/me");
    // In order: the held one, the second caller's refusal, its repeat, and the first caller's
    // repeat.
    QCOMPARE(all.size(), 4);
    QCOMPARE(all[3].header("Authorization"), QByteArray("Bearer a2"));
}

// Callers that ask during a running refresh join it and share its outcome.
void TestApiTransport::refreshIsSingleFlight()
{
    f->server.route("POST", "/api/v1/auth/refresh", Answer::hold());
    std::optional<bool> first, second;
    auto join = [](ApiClient *client, std::optional<bool> *into) -> QCoro::Task<> {
        *into = co_await client->refresh();
    };
    // Both calls are made before the event loop gets to deliver any answer.
    auto one = join(f->client.get(), &first);
    auto two = join(f->client.get(), &second);
    QTRY_COMPARE(f->server.exchanges("/api/v1/auth/refresh").size(), 1);
    f->server.exchanges("/api/v1/auth/refresh").first()->respond(Answer::json(200, tokens2));
    QTRY_VERIFY(first && second);
    QCOMPARE(*first, true);
    QCOMPARE(*second, true);
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);

    // The next refresh is a new call, with the token stored by the last one.
    f->server.route("POST", "/api/v1/auth/refresh",
                    Answer::json(200, R"({"data":{"access_token":"a3","refresh_token":"r3"}})"));
    QVERIFY(run(f->client->refresh()));
    const auto refreshes = f->server.requests("/api/v1/auth/refresh");
    // Joining ends with the refresh: a later call sends its own request and does not get the old
    // result back.
    QCOMPARE(refreshes.size(), 2);
    QCOMPARE(refreshes[1].json().value(QLatin1String("refresh_token")),
             QJsonValue(QStringLiteral("r2")));
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("a3")));
}

// Either answer is about r1, which is no longer the session's token when it arrives.
void TestApiTransport::refreshIgnoresSessionChangedMeanwhile_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("new tokens not stored") << 200;
    QTest::newRow("refusal does not sign out") << 401;
}

void TestApiTransport::refreshIgnoresSessionChangedMeanwhile()
{
    QFETCH(int, status);
    f->server.route("POST", "/api/v1/auth/refresh", Answer::hold());
    std::optional<bool> result;
    auto join = [](ApiClient *client, std::optional<bool> *into) -> QCoro::Task<> {
        *into = co_await client->refresh();
    };
    auto task = join(f->client.get(), &result);
    // The refresh must be under way with r1 before the session changes, or it would pick up the
    // new token.
    QTRY_COMPARE(f->server.exchanges("/api/v1/auth/refresh").size(), 1);

    // Another user signs in while the old refresh is on its way.
    run(f->session->save(QStringLiteral("b1"), QStringLiteral("s1")));
    f->server.exchanges("/api/v1/auth/refresh")
        .first()
        ->respond(Answer::json(status, status == 200 ? tokens2 : QByteArray("{}")));
    QTRY_VERIFY(result.has_value());
    // False in both rows, for the refresh has not renewed the pair that the session now holds.
    QCOMPARE(*result, false);
    // Storing a2 here would put the first user's tokens in the place of the second's, and clearing
    // would sign the second user out.
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("b1")));
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("s1")));
}

// A coroutine waiting on the client must not be left hanging when the client goes away.
void TestApiTransport::clientDestroyedMidRequest()
{
    f->server.route("GET", "/x", Answer::hold());
    QString kind;
    auto call = [](ApiClient *client, QString *into) -> QCoro::Task<> {
        try {
            const QString path = QStringLiteral("/x");
            const ApiClient::RequestOptions options;
            co_await client->request(path, options);
            *into = QStringLiteral("none");
        } catch (...) {
            *into = kindOf(std::current_exception());
        }
    };
    auto task = call(f->client.get(), &kind);
    // The request has to be on its way first; otherwise the test would cover a client destroyed
    // before it sent anything.
    QTRY_COMPARE(f->server.exchanges("/x").size(), 1);
    // Leaves the fixture without a client, so nothing after this may use it.
    f->client.reset();
    // The caller hears of it, as an error that is not for the user.
    QTRY_COMPARE(kind, QStringLiteral("NetworkError"));
}

// As in the endpoint tests, an event loop without a window system is enough.
QTEST_GUILESS_MAIN(TestApiTransport)
#include "tst_api_transport.moc"
