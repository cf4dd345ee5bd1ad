/*
 * Drives a MessageEventStream against the test server of ApiFixture and checks what it tells its
 * listener. init() builds a new fixture, stream and Listener for each test; the test then sets a
 * route, calls start(), and where the body is streamed takes the Exchange from waitForStream() to
 * send or end it by hand. Signals and traffic arrive through the event loop, so results are
 * awaited with the QTRY macros. A stream ends with one failed or finished signal, or with none
 * after cancel().
 */
#include "api/message_event_stream.h"
#include "api_fixture.h"

#include <QJsonDocument>

using namespace tesmo;
using namespace tesmo::test;

namespace {

const QByteArray streamPath = "/api/v1/messages/stream";
const QByteArray tokens2 = R"({"data":{"access_token":"a2","refresh_token":"r2"}})";

// Everything one stream told its listener.
struct Listener
{
    QStringList events; // "type id"
    std::exception_ptr error;
    int failures = 0;
    int finishes = 0;

    // The lambdas keep a pointer to this Listener, so it must stay at its address for as long as
    // the stream can emit. The stream is also the context object, so its destruction removes the
    // connections.
    void attach(MessageEventStream *stream)
    {
        QObject::connect(stream, &MessageEventStream::messageEvent, stream,
                         [this](const MessageEvent &event) {
                             events << event.type + QLatin1Char(' ') +
                                           event.data.value(QLatin1String("id")).toString();
                         });
        QObject::connect(stream, &MessageEventStream::failed, stream, [this](std::exception_ptr e) {
            error = e;
            ++failures;
        });
        QObject::connect(stream, &MessageEventStream::finished, stream, [this] { ++finishes; });
    }
    bool ended() const { return failures + finishes > 0; }
    // An error that is not an API exception gives an empty text, which is what the FormatError
    // rows of endings_data() expect.
    QString message() const
    {
        const auto api = apiException(error);
        return api ? api->message() : QString();
    }
};

} // namespace

class TestMessageEventStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { startWith({}); }
    void cleanup()
    {
        stream.reset();
        f.reset();
    }

    void nothingSentBeforeStart();
    void requestHeaders();
    void eventsAcrossChunks();
    void endings_data();
    void endings();
    void refreshOnceThenNewToken();
    void secondUnauthorizedFails();
    void failedRefreshSignsOut();
    void stuckRefreshEnds();
    void signedOutAtStartEndsQuietly();
    void signOutThenBodyEndEndsQuietly();
    void cancelClosesConnection();
    void destructionClosesConnection();
    void cancelInsideAnEventStopsDelivery();

private:
    // `index` counts from 0 within the exchanges for the stream path. Null means the wait timed
    // out, so callers check the pointer before use.
    Exchange *waitForStream(int index = 0)
    {
        if (!QTest::qWaitFor([&] { return f->server.exchanges(streamPath).size() > index; }))
            return nullptr;
        return f->server.exchanges(streamPath).at(index);
    }

    // A fresh client with `options`, its stream and a listener on it.
    void startWith(ApiClientOptions options)
    {
        // The old stream goes before its fixture is replaced and before the listener is cleared,
        // so no late signal of it can land in the new counts.
        stream.reset();
        f = std::make_unique<ApiFixture>(QStringLiteral("a1"), QStringLiteral("r1"), options);
        stream.reset(f->client->messageEvents());
        listener = Listener();
        listener.attach(stream.get());
    }

    std::unique_ptr<ApiFixture> f;
    std::unique_ptr<MessageEventStream> stream;
    Listener listener;
};

void TestMessageEventStream::nothingSentBeforeStart()
{
    f->server.route("GET", streamPath, Answer::stream());
    QCoreApplication::processEvents();
    QVERIFY(f->server.requests().isEmpty());
    QVERIFY(!stream->isActive());
    stream->start();
    QVERIFY(stream->isActive());
    QVERIFY(waitForStream());
}

void TestMessageEventStream::requestHeaders()
{
    f->server.route("GET", streamPath, Answer::stream());
    stream->start();
    QVERIFY(waitForStream());
    const RecordedRequest request = f->server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, streamPath);
    QCOMPARE(request.header("Accept"), QByteArray("text/event-stream"));
    QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer a1"));
    QVERIFY(!request.hasHeader("Last-Event-ID"));
    QVERIFY(request.body.isEmpty());
}

void TestMessageEventStream::eventsAcrossChunks()
{
    f->server.route("GET", streamPath, Answer::stream());
    stream->start();
    Exchange *exchange = waitForStream();
    QVERIFY(exchange);

    // Each chunk ends where a reader could trip: inside a UTF-8 sequence, or
    // between the CR and the LF of one terminator. The next chunk goes out
    // once the event before the cut has arrived, so the cut reaches the client.
    exchange->send(": hi\r\nevent: message\r\ndata: {\"id\":\"1\",\"t\":\"\xe4\xbd");
    // 0xA0 completes E4 BD A0, one character. The CR alone ends the line, so event 1 is due now,
    // without waiting for a possible LF.
    exchange->send("\xa0\"}\r");
    QTRY_COMPARE(listener.events, QStringList{QStringLiteral("message.created 1")});
    // The leading LF belongs to the CR sent before. Read as a blank line it would clear the name,
    // and event 2 would be lost.
    exchange->send("\ndata: {\"id\":\"2\"}\r\n\r\nevent: message.deleted\ndata: {\"id\":\"3\"}\n");
    QTRY_COMPARE(listener.events.size(), 3);
    QCOMPARE(listener.events,
             (QStringList{QStringLiteral("message.created 1"), QStringLiteral("message.created 2"),
                          QStringLiteral("message.deleted 3")}));
    QVERIFY(stream->isActive());
    QVERIFY(!listener.ended());
}

void TestMessageEventStream::endings_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QByteArrayList>("chunks"); // streamed, then the body ends
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    const QByteArrayList none;
    // For an error answer the message is a fixed text, the status in brackets, a space and the
    // body, so the empty body of the next row leaves that space at the end.
    QTest::newRow("server error") << Answer::raw(500, "boom") << none << "ApiException"
                                  << "实时连接失败 (500) boom";
    QTest::newRow("not found, empty body") << Answer::raw(404, {}) << none << "ApiException"
                                           << "实时连接失败 (404) ";
    QTest::newRow("error body keeps a leading U+FEFF")
        << Answer::raw(503, "\xEF\xBB\xBF"
                            "down")
        << none << "ApiException" << QStringLiteral("实时连接失败 (503) \uFEFFdown");
    QTest::newRow("redirect not followed")
        << Answer::raw(302, "x", {{"Location", "/elsewhere"}}) << none << "ApiException"
        << "实时连接失败 (302) x";
    // A body that simply ends counts as a failure while the session is signed in;
    // signOutThenBodyEndEndsQuietly() has the other case.
    QTest::newRow("body ends while signed in")
        << Answer::stream() << QByteArrayList{"event: message\ndata: {\"id\":\"1\"}\n"}
        << "ApiException"
        << "实时连接已断开";
    QTest::newRow("last line counts at the end")
        << Answer::stream() << QByteArrayList{"event: message\ndata: {\"id\":\"1\"}"}
        << "ApiException"
        << "实时连接已断开";
    // The body ends right after the bad line, yet only the FormatError may be reported, not a lost
    // connection on top of it.
    QTest::newRow("invalid UTF-8")
        << Answer::stream() << QByteArrayList{": \xff\n"} << "FormatError"
        << "";
    QTest::newRow("invalid JSON") << Answer::stream()
                                  << QByteArrayList{"event: message\ndata: {oops\n"}
                                  << "FormatError"
                                  << "";
    // 64 << 10 is 65536 bytes, and a body of that size is quoted in full. One byte more gives a
    // FormatError instead of a shortened text.
    QTest::newRow("error body at the cap")
        << Answer::raw(503, QByteArray(64 << 10, 'x')) << none << "ApiException"
        << QStringLiteral("实时连接失败 (503) ") + QString(64 << 10, QLatin1Char('x'));
    QTest::newRow("error body one byte over")
        << Answer::raw(503, QByteArray((64 << 10) + 1, 'x')) << none << "FormatError"
        << "";
    QTest::newRow("endless line") << Answer::stream()
                                  << QByteArrayList{"event: message\ndata: " +
                                                    QByteArray(1 << 20, 'x')}
                                  << "FormatError"
                                  << "";
    QTest::newRow("connection reset") << Answer::reset() << none << "ApiException"
                                      << "实时连接已断开，请检查网络";
}

void TestMessageEventStream::endings()
{
    QFETCH(Answer, answer);
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    f->server.route("GET", streamPath, answer);
    stream->start();
    if (answer.kind == Answer::Kind::Stream) {
        Exchange *exchange = waitForStream();
        QVERIFY(exchange);
        for (const QByteArray &chunk : chunks)
            exchange->send(chunk);
        exchange->end();
    }
    QTRY_VERIFY(listener.ended());
    QCOMPARE(listener.failures, 1);
    QCOMPARE(listener.finishes, 0);
    QCOMPARE(kindOf(listener.error), kind);
    QCOMPARE(listener.message(), message);
    // The status is in the text only: statusCode() stays empty even for a 500 or 404, so a
    // listener cannot branch on it.
    if (const auto api = apiException(listener.error))
        QCOMPARE(api->statusCode(), std::nullopt);
    QVERIFY(!stream->isActive());
}

void TestMessageEventStream::refreshOnceThenNewToken()
{
    // The answer depends on the token in the request: the fixture's a1 gets 401, and the retry
    // with the refreshed a2 gets the open stream.
    f->server.route("GET", streamPath, [](const RecordedRequest &request) {
        return request.header("Authorization") == "Bearer a2" ? Answer::stream()
                                                              : Answer::raw(401, "expired");
    });
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(200, tokens2));
    stream->start();
    Exchange *exchange = waitForStream();
    QVERIFY(exchange);
    exchange->send("event: message.read\ndata: {\"id\":\"9\"}\n");
    QTRY_COMPARE(listener.events, QStringList{QStringLiteral("message.read 9")});
    const auto requests = f->server.requests(streamPath);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer a2"));
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
}

// The route refuses a2 as well. The second 401 must end the stream with its own body text; another
// refresh here could start an endless loop of refresh and retry.
void TestMessageEventStream::secondUnauthorizedFails()
{
    f->server.route("GET", streamPath, Answer::raw(401, "still expired"));
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(200, tokens2));
    stream->start();
    QTRY_VERIFY(listener.ended());
    QCOMPARE(listener.message(), QStringLiteral("实时连接失败 (401) still expired"));
    QCOMPARE(f->server.requests(streamPath).size(), 2);
    QCOMPARE(f->server.requests("/api/v1/auth/refresh").size(), 1);
}

// A refresh answered with 401 signs the session out, and the stream request is not repeated, as
// there is no new token to send.
void TestMessageEventStream::failedRefreshSignsOut()
{
    f->server.route("GET", streamPath, Answer::raw(401, {}));
    f->server.route("POST", "/api/v1/auth/refresh", Answer::json(401, "{}"));
    stream->start();
    QTRY_VERIFY(listener.ended());
    QCOMPARE(listener.message(), QStringLiteral("登录状态已失效"));
    QVERIFY(!f->session->isSignedIn());
    QCOMPARE(f->server.requests(streamPath).size(), 1);
}

// The refresh it waits on has a time-out, so a silent service cannot keep
// the stream (and with it every reconnection) waiting.
void TestMessageEventStream::stuckRefreshEnds()
{
    startWith(ApiClientOptions{.transferTimeout = std::chrono::milliseconds(300),
                               .refreshTimeout = std::chrono::milliseconds(300)});
    f->endPausesAtOnce();
    f->server.route("GET", streamPath, Answer::raw(401, {}));
    f->server.route("POST", "/api/v1/auth/refresh", Answer::hold());
    stream->start();
    QTRY_VERIFY_WITH_TIMEOUT(listener.ended(), 5000);
    QCOMPARE(listener.message(), QStringLiteral("登录状态已失效"));
    // Unlike a refused refresh, one that got no answer leaves the session signed in, though the
    // message is the same.
    QVERIFY(f->session->isSignedIn());
}

// The fixture is replaced here, so the listener is cleared and attached to the new stream. Without
// a signed-in session start() leads to finished rather than failed, and no request reaches the
// server.
void TestMessageEventStream::signedOutAtStartEndsQuietly()
{
    f = std::make_unique<ApiFixture>(QStringLiteral("a1"), QString());
    stream.reset(f->client->messageEvents());
    listener = Listener();
    listener.attach(stream.get());
    stream->start();
    QTRY_VERIFY(listener.ended());
    QCOMPARE(listener.finishes, 1);
    QCOMPARE(listener.failures, 0);
    QVERIFY(f->server.requests().isEmpty());
}

void TestMessageEventStream::signOutThenBodyEndEndsQuietly()
{
    f->server.route("GET", streamPath, Answer::stream());
    stream->start();
    Exchange *exchange = waitForStream();
    QVERIFY(exchange);
    // The session must be cleared before the body ends: the same end while signed in would be
    // reported as a failure.
    run(f->session->clear());
    exchange->end();
    QTRY_VERIFY(listener.ended());
    QCOMPARE(listener.finishes, 1);
    QCOMPARE(listener.failures, 0);
    QCOMPARE(f->server.requests(streamPath).size(), 1);
}

void TestMessageEventStream::cancelClosesConnection()
{
    f->server.route("GET", streamPath, Answer::stream());
    stream->start();
    Exchange *exchange = waitForStream();
    QVERIFY(exchange);
    exchange->send("event: message\ndata: {\"id\":\"1\"}\n");
    QTRY_COMPARE(listener.events.size(), 1);

    // cancel() takes effect at once for the caller, but the server learns of the closed connection
    // later, so that check waits. Looking at the listener after it gives a late failed or finished
    // signal time to show.
    stream->cancel();
    QVERIFY(!stream->isActive());
    QTRY_VERIFY(exchange->closedByPeer());
    QVERIFY(!listener.ended());
    QCOMPARE(listener.events.size(), 1);
}

void TestMessageEventStream::destructionClosesConnection()
{
    f->server.route("GET", streamPath, Answer::stream());
    stream->start();
    Exchange *exchange = waitForStream();
    QVERIFY(exchange);
    // Deletes the stream without cancel(), so its destruction alone has to drop the connection.
    stream.reset();
    QTRY_VERIFY(exchange->closedByPeer());
}

void TestMessageEventStream::cancelInsideAnEventStopsDelivery()
{
    f->server.route("GET", streamPath, Answer::stream());
    // Slots run in the order they were connected, so the listener from init() records the event
    // before this one cancels. The call comes while the stream is still emitting, with the second
    // data line already sent in the same chunk.
    connect(stream.get(), &MessageEventStream::messageEvent, stream.get(),
            [this] { stream->cancel(); });
    stream->start();
    Exchange *exchange = waitForStream();
    QVERIFY(exchange);
    // Two events in one chunk, then the end of the body: only the first arrives.
    exchange->send("event: message\ndata: {\"id\":\"1\"}\ndata: {\"id\":\"2\"}\n");
    exchange->end();
    QTRY_VERIFY(exchange->closedByPeer());
    QCOMPARE(listener.events, QStringList{QStringLiteral("message.created 1")});
    QVERIFY(!listener.ended());
}

QTEST_GUILESS_MAIN(TestMessageEventStream)
#include "tst_message_event_stream.moc"
