#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace tesmo::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived on the wire.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;  // path and query, exactly as sent
    HeaderList headers; // in the order sent, names as sent
    QByteArray body;
    int connection = 0; // serial number of the connection it came on (1, 2, ...)

    QByteArray path() const;                      // target without its query
    QByteArray query() const;                     // after "?", empty when none
    bool hasHeader(QByteArrayView name) const;    // names compare case-insensitively
    QByteArray header(QByteArrayView name) const; // first value, empty when absent
    QJsonObject json() const; // body as a JSON object (empty when it is not one)
};

// What the server does with one request.
struct Answer
{
    enum class Kind
    {
        Respond, // status line, headers, Content-Length and body
        Stream,  // status line and headers with chunked encoding; body via Exchange
        Hold,    // nothing yet; answer later via Exchange::respond()
        Close,   // close the connection without answering
        Reset,   // reset the connection (RST) without answering
    };

    Kind kind = Kind::Respond;
    int status = 200;
    HeaderList headers;
    QByteArray body;

    static Answer json(int status, const QByteArray &body);
    static Answer json(int status, const QJsonObject &body);
    static Answer raw(int status, const QByteArray &body, HeaderList headers = {});
    static Answer stream(int status = 200,
                         HeaderList headers = {{"Content-Type", "text/event-stream"}});
    static Answer hold();
    static Answer close();
    static Answer reset();
};

// A request whose answer is under the test's control: a held request, or a
// streamed body. Lives as long as the server.
class Exchange : public QObject
{
    Q_OBJECT

public:
    const RecordedRequest &request() const { return m_request; }

    // Held request: answer it now (any Answer kind except Hold).
    void respond(const Answer &answer);
    // Streamed body: one chunk, written as it stands (split anywhere you like).
    void send(const QByteArray &bytes);
    // Streamed body: the terminating chunk; the connection stays open.
    void end();
    // Close or reset the connection at once.
    void close();
    void reset();

    // False once either side has closed the connection.
    bool isOpen() const;
    bool closedByPeer() const { return m_closedByPeer; }

Q_SIGNALS:
    void peerClosed();

private:
    friend class TestHttpServer;
    Exchange(QTcpSocket *socket, RecordedRequest request, QObject *parent);

    QPointer<QTcpSocket> m_socket;
    RecordedRequest m_request;
    bool m_closedByPeer = false;
};

// A scriptable HTTP/1.1 server on 127.0.0.1 (a free port), for tests over real
// loopback sockets. Routes match method and path (without query); a request
// with no route gets 404 and an empty body. Connections are kept open after an
// answer unless the client closes them, so tests can see who closes.
//
//   TestHttpServer server;
//   QVERIFY(server.listen());
//   server.route("GET", "/api/v1/me", Answer::json(200, R"({"data":{}})"));
//   server.route("POST", "/x", {Answer::json(401, "{}"), Answer::json(200, "{}")});
//   ApiClient client(session, timers, server.baseUrl());
//   ... server.requests("/api/v1/me").first().header("Authorization") ...
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<Answer(const RecordedRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool listen();
    quint16 port() const { return m_port; }
    QUrl baseUrl() const; // http://127.0.0.1:<port>, no trailing slash

    // Every matching request gets this answer.
    void route(const QByteArray &method, const QByteArray &path, const Answer &answer);
    // Successive matching requests get successive answers; the last repeats.
    void route(const QByteArray &method, const QByteArray &path, const QList<Answer> &answers);
    // The handler decides per request (it may call refuse() and so on).
    void route(const QByteArray &method, const QByteArray &path, Handler handler);

    // Stops listening: later connection attempts are refused.
    void refuse();

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray &path) const;
    // Held and streamed requests, in arrival order.
    QList<Exchange *> exchanges() const { return m_exchanges; }
    QList<Exchange *> exchanges(const QByteArray &path) const;

    int connectionCount() const { return m_connectionCount; }
    // Whether the client closed connection number `connection`.
    bool closedByClient(int connection) const { return m_closedByClient.contains(connection); }

Q_SIGNALS:
    void requestReceived(const tesmo::test::RecordedRequest &request);

private:
    struct Route
    {
        Handler handler;
    };
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, const RecordedRequest &request);

    QTcpServer m_server;
    quint16 m_port = 0;
    QMap<QByteArray, Route> m_routes; // "METHOD path"
    QList<RecordedRequest> m_requests;
    QList<Exchange *> m_exchanges;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QMap<QTcpSocket *, int> m_connectionIds;
    QList<int> m_closedByClient;
    int m_connectionCount = 0;
};

// Writes `answer` on `socket` (Respond, Stream head, Close or Reset).
void writeAnswer(QTcpSocket *socket, const Answer &answer);

} // namespace tesmo::test
