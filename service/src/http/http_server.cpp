#include "http/http_server.h"

#include "http/http_connection.h"

#include <QSocketNotifier>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace tesmo::service {

HttpServer::HttpServer(HttpLimits limits, QObject *parent)
    : QObject(parent), m_limits(std::move(limits))
{
    m_acceptBackoff.setSingleShot(true);
    connect(&m_acceptBackoff, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier && !m_full)
            m_acceptNotifier->setEnabled(true);
    });
}

HttpServer::~HttpServer() = default;

quint16 HttpServer::listen(const QHostAddress &address, quint16 port)
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    delete m_listener;
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(address, port))
        return 0;
    // Qt's own accept loop retries at once when the process is out of file
    // handles, which spins; this server accepts by itself and backs off.
    m_listener->pauseAccepting();
    m_acceptNotifier =
        new QSocketNotifier(m_listener->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HttpServer::acceptConnections);
    return m_listener->serverPort();
}

void HttpServer::sslSetup(const QSslCertificate &certificate, const QSslKey &privateKey)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(privateKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls = tls;
}

void HttpServer::acceptConnections()
{
    using namespace std::chrono_literals;
    // A bounded batch, so that a flood of new connections cannot starve the
    // ones already open.
    for (int batch = 0; batch < 64; ++batch) {
        if (m_connections >= m_limits.maxConnections) {
            // The rest wait in the kernel's queue until one closes.
            m_full = true;
            m_acceptNotifier->setEnabled(false);
            return;
        }
        const int descriptor = ::accept4(int(m_listener->socketDescriptor()), nullptr, nullptr,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of file handles or memory: the connection stays queued, and
            // trying again at once would spin.
            m_acceptNotifier->setEnabled(false);
            const auto last = m_acceptBackoff.intervalAsDuration();
            m_acceptBackoff.start(std::clamp<std::chrono::milliseconds>(last * 2, 50ms, 1s));
            return;
        }
        m_acceptBackoff.setInterval(0);
        QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(descriptor);
            continue;
        }
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            tls->setSslConfiguration(*m_tls);
            tls->startServerEncryption();
        }
        ++m_connections;
        new HttpConnection(socket, this);
    }
}

void HttpServer::connectionClosed()
{
    --m_connections;
    if (m_full && m_connections < m_limits.maxConnections) {
        m_full = false;
        if (!m_acceptBackoff.isActive() && m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    }
}

} // namespace tesmo::service
