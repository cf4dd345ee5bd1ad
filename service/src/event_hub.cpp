#include "event_hub.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>

namespace tesmo::service {

namespace {

// A reader this far behind is not reading; drop it rather than buffer forever.
constexpr qint64 maxPendingBytes = 4 * 1024 * 1024;

} // namespace

struct EventHub::Stream
{
    qint64 userId = 0;
    QString family;
    QPointer<QTcpSocket> socket;
    std::unique_ptr<QHttpServerResponder> responder;
    bool closed = false;
};

EventHub::EventHub(int keepaliveSeconds, QObject *parent) : QObject(parent)
{
    m_keepalive.setInterval(std::max(1, keepaliveSeconds) * 1000);
    connect(&m_keepalive, &QTimer::timeout, this, &EventHub::sendKeepalive);
    m_keepalive.start();
}

EventHub::~EventHub()
{
    for (auto &stream : m_streams)
        if (stream->socket)
            stream->socket->disconnectFromHost();
}

void EventHub::open(qint64 userId, const QString &family, QHttpServerResponder &&responder)
{
    auto stream = std::make_unique<Stream>();
    stream->userId = userId;
    stream->family = family;
    stream->responder = std::make_unique<QHttpServerResponder>(std::move(responder));
    stream->socket = stream->responder->socket();
    if (!stream->socket)
        return;

    stream->responder->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    stream->responder->writeHeader("Content-Type", "text/event-stream; charset=utf-8");
    stream->responder->writeHeader("Cache-Control", "no-cache");
    stream->responder->writeHeader("X-Accel-Buffering", "no");
    // No length and no chunking: the body ends when the connection does.
    stream->responder->writeHeader("Connection", "close");
    stream->responder->writeBody(": connected\n\n");

    Stream *raw = stream.get();
    connect(stream->socket, &QTcpSocket::disconnected, this, [this, raw] { drop(raw); });
    connect(stream->socket, &QObject::destroyed, this, [this, raw] { drop(raw); });
    m_streams.push_back(std::move(stream));
    emit streamsChanged();
}

void EventHub::publish(qint64 userId, const QByteArray &type, const QJsonObject &data)
{
    const QByteArray block =
        "event: " + type + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
    for (auto &stream : m_streams)
        if (stream->userId == userId && !stream->closed)
            write(*stream, block);
    removeClosed();
}

void EventHub::closeFamily(const QString &family)
{
    for (auto &stream : m_streams) {
        if (stream->family == family && !stream->closed && stream->socket) {
            stream->socket->disconnectFromHost();
            stream->closed = true;
        }
    }
    removeClosed();
}

int EventHub::streamCount() const
{
    return int(std::count_if(m_streams.begin(), m_streams.end(),
                             [](const auto &s) { return !s->closed; }));
}

void EventHub::sendKeepalive()
{
    for (auto &stream : m_streams)
        if (!stream->closed)
            write(*stream, ": keep-alive\n\n");
    removeClosed();
}

void EventHub::write(Stream &stream, const QByteArray &bytes)
{
    if (!stream.socket || stream.socket->state() != QAbstractSocket::ConnectedState) {
        stream.closed = true;
        return;
    }
    if (stream.socket->bytesToWrite() > maxPendingBytes) {
        stream.socket->abort();
        stream.closed = true;
        return;
    }
    stream.responder->writeBody(bytes);
}

void EventHub::drop(Stream *stream)
{
    stream->closed = true;
    // Removing here could run inside write(); defer to the loop.
    QMetaObject::invokeMethod(this, &EventHub::removeClosed, Qt::QueuedConnection);
}

void EventHub::removeClosed()
{
    const auto before = m_streams.size();
    std::erase_if(m_streams, [this](const auto &s) {
        if (!s->closed)
            return false;
        if (s->socket)
            QObject::disconnect(s->socket, nullptr, this, nullptr);
        return true;
    });
    if (m_streams.size() != before)
        emit streamsChanged();
}

} // namespace tesmo::service
