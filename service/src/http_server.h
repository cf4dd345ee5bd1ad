#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QTimer>

#include <chrono>
#include <optional>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace tesmo::service {

class HttpConnection;

// What one connection may cost before it is refused or dropped. Everything
// is checked as bytes arrive, before more is read.
struct HttpLimits
{
    int maxHeaderLines = 100;
    int maxHeaderBytes = 16 * 1024; // request line and header fields
    qint64 maxBodyBytes = 64 * 1024;
    // From the first byte of a request to the end of its header.
    std::chrono::milliseconds headerTimeout{10'000};
    // From the end of the header to the end of the body.
    std::chrono::milliseconds bodyTimeout{30'000};
    // A connection that has not started a request (or its next one).
    std::chrono::milliseconds idleTimeout{60'000};
    // Beyond this, new connections wait in the kernel's queue.
    int maxConnections = 1000;
};

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    // The path and the query of the target, still percent-encoded.
    QByteArray path() const;
    QByteArray query() const;
};

// An HTTP/1.1 server on the event loop: Boost.Beast's parser reads each
// request under HttpLimits; subclasses answer complete requests.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    explicit HttpServer(HttpLimits limits, QObject *parent = nullptr);
    ~HttpServer() override;

    // The bound port, or 0.
    quint16 listen(const QHostAddress &address, quint16 port = 0);
    void sslSetup(const QSslCertificate &certificate, const QSslKey &privateKey);

    const HttpLimits &limits() const { return m_limits; }
    int connectionCount() const { return m_connections; }

protected:
    // Answers through the connection: respond(), or beginStream() and writes.
    virtual void handleRequest(const HttpRequest &request, HttpConnection *connection) = 0;
    // The body of an answer the HTTP layer gives by itself (400, 408, 413, 431).
    virtual QByteArray errorBody(int status) const = 0;

private:
    friend class HttpConnection;
    void acceptConnections();
    void connectionClosed();

    HttpLimits m_limits;
    QTcpServer *m_listener = nullptr;
    QSocketNotifier *m_acceptNotifier = nullptr;
    std::optional<QSslConfiguration> m_tls;
    int m_connections = 0;
    bool m_full = false;
    QTimer m_acceptBackoff;
};

// One client connection: reads requests one at a time, answers each, and
// ends as the client, the limits or the answer say.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, HttpServer *server);
    ~HttpConnection() override;

    void respond(int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                 const QByteArray &body);
    // A body without length that lasts as long as the connection.
    void beginStream(int status, const QList<QPair<QByteArray, QByteArray>> &headers);
    void write(const QByteArray &bytes);
    qint64 pendingBytes() const;
    bool isOpen() const;
    // Ends after what is written has gone out; abort() drops it at once.
    void close();
    void abort();

Q_SIGNALS:
    void closed();

private:
    class Parser;
    enum class Phase
    {
        Idle,
        Header,
        Body,
        Answering,
        Streaming,
        Closing
    };

    void readInput();
    void process();
    void fail(int status);
    void onTimeout();
    void armTimer();
    void nextRequest();
    void writeHead(int status, const QList<QPair<QByteArray, QByteArray>> &headers, bool closing);
    void onDisconnected();

    HttpServer *m_server;
    QTcpSocket *m_socket;
    std::unique_ptr<Parser> m_parser;
    QByteArray m_input;
    qint64 m_headerBytes = 0;
    qint64 m_bodyInput = 0;
    Phase m_phase = Phase::Idle;
    bool m_keepAlive = true;
    bool m_closedSignalled = false;
    QTimer m_timer;
};

} // namespace tesmo::service
