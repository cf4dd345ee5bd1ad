#include "http/http_connection.h"

#include "base/service_log.h"
#include "http/http_server.h"
#include "http/request_parser.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <sys/socket.h>

namespace tesmo::service {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

// A path as the client sent it, with nothing that could forge a log line.
QString loggable(const QByteArray &path)
{
    QString text;
    text.reserve(path.size());
    for (const char c : path) {
        const auto byte = uchar(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '\\')
            text += QLatin1Char('%') +
                    QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            text += QLatin1Char(c);
    }
    return text;
}

// Bytes a connection holds that the parser has not taken: a header in the
// making, or a chunk header. Beyond this the request is refused.
qsizetype inputCap(const HttpLimits &limits)
{
    return qsizetype(limits.maxHeaderBytes) + 1;
}

// After an answer that ends the connection, what the client still sends is
// read and dropped this long, so that closing does not reset the connection
// before the client has read the answer.
std::chrono::milliseconds lingerTime(const HttpLimits &limits)
{
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(2), limits.idleTimeout);
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server)
    : QObject(server), m_server(server), m_socket(socket),
      m_parser(std::make_unique<RequestParser>(server->limits()))
{
    m_socket->setParent(this);
    // Qt reads no further ahead than this; the kernel holds the rest.
    m_socket->setReadBufferSize(64 * 1024);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_phase == Phase::Closing && m_socket->bytesToWrite() == 0 &&
            !qobject_cast<QSslSocket *>(m_socket))
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    });
    armTimer();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &HttpConnection::onDisconnected, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::readInput()
{
    QPointer<HttpConnection> self(this);
    while (self && m_socket->bytesAvailable() > 0) {
        if (m_phase == Phase::Streaming || m_phase == Phase::Closing) {
            m_socket->skip(m_socket->bytesAvailable());
            continue;
        }
        if (m_phase == Phase::Answering)
            return;
        const qint64 room = inputCap(m_server->limits()) - m_input.size();
        if (room <= 0)
            return;
        m_input += m_socket->read(room);
        process();
    }
}

void HttpConnection::process()
{
    QPointer<HttpConnection> self(this);
    while (self && !m_input.isEmpty() &&
           (m_phase == Phase::Idle || m_phase == Phase::Header || m_phase == Phase::Body)) {
        if (m_phase == Phase::Idle) {
            m_phase = Phase::Header;
            m_started.start();
            m_logMethod = "-";
            m_logPath = "-";
            armTimer();
        }
        error_code ec;
        const std::size_t used =
            m_parser->put(boost::asio::const_buffer(m_input.constData(), m_input.size()), ec);
        m_input.remove(0, qsizetype(used));

        if (ec && ec != http::error::need_more) {
            if (ec == http::error::header_limit)
                fail(431);
            else if (ec == http::error::body_limit)
                fail(413);
            else
                fail(400);
            return;
        }
        if (m_phase == Phase::Header) {
            m_headerBytes += qint64(used);
            const bool done = m_parser->is_header_done();
            if (m_headerBytes + (done ? 0 : m_input.size()) > m_server->limits().maxHeaderBytes) {
                fail(431);
                return;
            }
            // A request whose last transfer coding is not chunked has no
            // knowable length (RFC 9112 section 6.3): reading on would let
            // its body pass for the next request.
            if (done && m_parser->request.header("Transfer-Encoding") && !m_parser->chunked()) {
                fail(400);
                return;
            }
            if (done) {
                m_logMethod = m_parser->request.method;
                m_logPath = m_parser->request.path();
                m_phase = Phase::Body;
                m_parser->eager(true);
                armTimer();
                const auto expect = m_parser->request.header("Expect");
                if (expect && expect->compare("100-continue", Qt::CaseInsensitive) == 0 &&
                    !m_parser->is_done())
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        } else if (m_phase == Phase::Body) {
            // Chunk framing and extensions count too, within reason.
            m_bodyInput += qint64(used);
            if (m_bodyInput > 8 * m_server->limits().maxBodyBytes + inputCap(m_server->limits())) {
                fail(413);
                return;
            }
        }
        if (ec == http::error::need_more) {
            // Nothing taken from a full buffer: a chunk header longer than allowed.
            if (used == 0 && m_input.size() >= inputCap(m_server->limits()))
                fail(413);
            return;
        }
        if (!m_parser->is_done())
            continue;

        m_phase = Phase::Answering;
        m_timer.stop();
        m_keepAlive = m_parser->keep_alive();
        const HttpRequest request = std::move(m_parser->request);
        m_server->handleRequest(request, this);
    }
}

void HttpConnection::respond(int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                             const QByteArray &body)
{
    if (m_phase != Phase::Answering)
        return;
    QList<QPair<QByteArray, QByteArray>> all = headers;
    all.append({"Content-Length", QByteArray::number(body.size())});
    writeHead(status, all, !m_keepAlive);
    m_socket->write(body);
    if (m_keepAlive)
        nextRequest();
    else
        close();
}

void HttpConnection::beginStream(int status, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (m_phase != Phase::Answering)
        return;
    // No length and no chunking: the body ends when the connection does.
    writeHead(status, headers, true);
    // Events are small writes: Nagle would hold one back until the client
    // acknowledged the last, and a client delays its ACKs.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_phase = Phase::Streaming;
    m_timer.stop();
    m_input.clear();
}

void HttpConnection::write(const QByteArray &bytes)
{
    if (m_phase == Phase::Streaming)
        m_socket->write(bytes);
}

qint64 HttpConnection::pendingBytes() const
{
    return m_socket->bytesToWrite();
}

bool HttpConnection::isOpen() const
{
    return m_phase != Phase::Closing && m_socket->state() == QAbstractSocket::ConnectedState;
}

QHostAddress HttpConnection::peerAddress() const
{
    return m_socket->peerAddress();
}

void HttpConnection::close()
{
    if (m_phase == Phase::Closing)
        return;
    m_phase = Phase::Closing;
    m_input.clear();
    armTimer();
    if (qobject_cast<QSslSocket *>(m_socket)) {
        m_socket->disconnectFromHost();
        return;
    }
    // Half-close once the answer is out; the peer then ends the connection,
    // or the linger timer does.
    if (m_socket->bytesToWrite() == 0)
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    QMetaObject::invokeMethod(this, &HttpConnection::readInput, Qt::QueuedConnection);
}

void HttpConnection::abort()
{
    m_socket->abort();
}

void HttpConnection::fail(int status)
{
    m_keepAlive = false;
    m_phase = Phase::Answering;
    const QByteArray body = m_server->errorBody(status);
    respond(status, {{"Content-Type", "application/json; charset=utf-8"}}, body);
}

void HttpConnection::onTimeout()
{
    switch (m_phase) {
    case Phase::Idle:
        close();
        break;
    case Phase::Header:
    case Phase::Body:
        fail(408);
        break;
    case Phase::Closing:
        abort();
        break;
    case Phase::Answering:
    case Phase::Streaming:
        break;
    }
}

void HttpConnection::armTimer()
{
    const HttpLimits &limits = m_server->limits();
    switch (m_phase) {
    case Phase::Idle:
        m_timer.start(limits.idleTimeout);
        break;
    case Phase::Header:
        m_timer.start(limits.headerTimeout);
        break;
    case Phase::Body:
        m_timer.start(limits.bodyTimeout);
        break;
    case Phase::Closing:
        m_timer.start(lingerTime(limits));
        break;
    case Phase::Answering:
    case Phase::Streaming:
        m_timer.stop();
        break;
    }
}

void HttpConnection::nextRequest()
{
    m_parser = std::make_unique<RequestParser>(m_server->limits());
    m_headerBytes = 0;
    m_bodyInput = 0;
    m_phase = Phase::Idle;
    armTimer();
    // A pipelined request may be waiting already.
    QMetaObject::invokeMethod(
        this,
        [this] {
            process();
            readInput();
        },
        Qt::QueuedConnection);
}

void HttpConnection::writeHead(int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                               bool closing)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
    if (accessLog().isInfoEnabled() && m_started.isValid())
        qCInfo(accessLog).noquote().nospace()
            << m_logMethod << ' ' << loggable(m_logPath) << ' ' << status << ' '
            << QString::number(m_started.nsecsElapsed() / 1e6, 'f', 1) << " ms";
}

void HttpConnection::onDisconnected()
{
    if (m_closedSignalled)
        return;
    m_closedSignalled = true;
    m_timer.stop();
    m_phase = Phase::Closing;
    Q_EMIT closed();
    m_server->connectionClosed();
    deleteLater();
}

} // namespace tesmo::service
