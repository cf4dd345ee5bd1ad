/*
 * Keeps a list of open server-sent event connections and writes each published event to those of
 * the matching user. Streams are not erased while the list is being walked: writing, closing or a
 * lost connection only marks them closed, and removeClosed() erases the marked ones afterwards.
 * The keep-alive timer writes to the streams too, so dead or stalled ones are also found when
 * nothing is published.
 */
#include "event_hub.h"

#include "http_connection.h"

#include <QJsonDocument>
#include <QPointer>

namespace tesmo::service {

namespace {

// A reader this far behind is not reading; drop it rather than buffer forever.
constexpr qint64 maxPendingBytes = 4 * 1024 * 1024;

} // namespace

struct EventHub::Stream
{
    qint64 userId = 0;
    QString family;
    // Becomes null when the connection is destroyed; the hub does not own it.
    QPointer<HttpConnection> connection;
    bool closed = false;
};

EventHub::EventHub(int keepaliveSeconds, QObject *parent) : QObject(parent)
{
    // Zero or less becomes one second; an interval of 0 would fire on every pass of the event
    // loop.
    m_keepalive.setInterval(std::max(1, keepaliveSeconds) * 1000);
    connect(&m_keepalive, &QTimer::timeout, this, &EventHub::sendKeepalive);
    m_keepalive.start();
}

EventHub::~EventHub()
{
    for (auto &stream : m_streams)
        if (stream->connection)
            stream->connection->close();
}

void EventHub::open(qint64 userId, const QString &family, HttpConnection *connection)
{
    auto stream = std::make_unique<Stream>();
    stream->userId = userId;
    stream->family = family;
    stream->connection = connection;

    // Must come before the first write, because the connection discards writes until it is in its
    // streaming phase.
    connection->beginStream(200, {{"Content-Type", "text/event-stream; charset=utf-8"},
                                  {"Cache-Control", "no-cache"},
                                  {"X-Accel-Buffering", "no"}});
    connection->write(": connected\n\n");

    // Stays valid when the vector grows, since only the unique_ptr moves and not the Stream it
    // points to.
    Stream *raw = stream.get();
    connect(connection, &HttpConnection::closed, this, [this, raw] { drop(raw); });
    connect(connection, &QObject::destroyed, this, [this, raw] { drop(raw); });
    m_streams.push_back(std::move(stream));
}

void EventHub::publish(qint64 userId, const QByteArray &type, const QJsonObject &data)
{
    // The blank line ends the event. Compact JSON has no line breaks, so the payload fits on a
    // single data line.
    const QByteArray block =
        "event: " + type + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
    for (auto &stream : m_streams)
        if (stream->userId == userId && !stream->closed)
            write(*stream, block);
    removeClosed();
}

void EventHub::closeFamily(const QString &family)
{
    closeWhere([&](const Stream &stream) { return stream.family == family; });
}

void EventHub::closeUser(qint64 userId)
{
    closeWhere([&](const Stream &stream) { return stream.userId == userId; });
}

void EventHub::closeAll()
{
    closeWhere([](const Stream &) { return true; });
}

void EventHub::closeWhere(const std::function<bool(const Stream &)> &matches)
{
    for (auto &stream : m_streams) {
        if (!stream->closed && stream->connection && matches(*stream)) {
            stream->connection->close();
            stream->closed = true;
        }
    }
    removeClosed();
}

int EventHub::streamCount() const
{
    // Streams marked closed may still be in the list until the queued removal runs, so they are
    // not counted.
    return int(std::count_if(m_streams.begin(), m_streams.end(),
                             [](const auto &s) { return !s->closed; }));
}

void EventHub::sendKeepalive()
{
    // A line starting with a colon is a comment in an event stream, which clients ignore.
    for (auto &stream : m_streams)
        if (!stream->closed)
            write(*stream, ": keep-alive\n\n");
    removeClosed();
}

void EventHub::write(Stream &stream, const QByteArray &bytes)
{
    if (!stream.connection || !stream.connection->isOpen()) {
        stream.closed = true;
        return;
    }
    // Checked before the new bytes are queued, so one block may push the backlog past the limit;
    // the stream is then dropped at the next write.
    if (stream.connection->pendingBytes() > maxPendingBytes) {
        stream.connection->abort();
        stream.closed = true;
        return;
    }
    stream.connection->write(bytes);
}

void EventHub::drop(Stream *stream)
{
    stream->closed = true;
    // Removing here could run inside write(); defer to the loop.
    QMetaObject::invokeMethod(this, &EventHub::removeClosed, Qt::QueuedConnection);
}

void EventHub::removeClosed()
{
    std::erase_if(m_streams, [this](const auto &s) {
        if (!s->closed)
            return false;
        // The connection may outlive the Stream, and its signal handlers hold the raw pointer, so
        // they are disconnected before the Stream is freed.
        if (s->connection)
            QObject::disconnect(s->connection, nullptr, this, nullptr);
        return true;
    });
}

} // namespace tesmo::service
