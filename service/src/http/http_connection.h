#pragma once

#include "http/http_request.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace tesmo::service {

class HttpServer;
class RequestParser;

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
    QHostAddress peerAddress() const;
    // Ends after what is written has gone out; abort() drops it at once.
    void close();
    void abort();

Q_SIGNALS:
    void closed();

private:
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
    std::unique_ptr<RequestParser> m_parser;
    QByteArray m_input;
    qint64 m_headerBytes = 0;
    qint64 m_bodyInput = 0;
    Phase m_phase = Phase::Idle;
    bool m_keepAlive = true;
    bool m_closedSignalled = false;
    QTimer m_timer;
    // For the access log: the request being answered, and since when.
    QElapsedTimer m_started;
    QByteArray m_logMethod;
    QByteArray m_logPath;
};

} // namespace tesmo::service
