#pragma once

#include "http/http_request.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <optional>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace tesmo::service {

class HttpConnection;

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

} // namespace tesmo::service
