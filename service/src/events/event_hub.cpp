/*
 * Holds the open event streams and writes server-sent-event blocks to them. open() sends the
 * response head and files the stream under its user and its sign-in; publish() and the one-second
 * timer then write through write(). Ending a stream takes two steps: it is first marked closed and
 * its user noted in m_dropped, and removeClosed() erases it later. Loops over the streams rely on
 * this, since a write can end a stream while its vector is being walked. m_families counts a
 * sign-in's streams until they are erased and leads closeFamily() to the right user.
 */
#include "events/event_hub.h"

#include "http/http_connection.h"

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
    // Becomes null by itself when the connection is destroyed; the hub does not own it.
    QPointer<HttpConnection> connection;
    // The tick of the keep-alive cycle on which this stream is written to.
    int beat = 0;
    // Set once the stream has ended; it gets no more bytes and waits for removeClosed().
    bool closed = false;
};

// At least one beat, because m_beats is the divisor of the modulo in open() and sendKeepalive().
EventHub::EventHub(int keepaliveSeconds, QObject *parent)
    : QObject(parent), m_beats(std::max(1, keepaliveSeconds))
{
    m_keepalive.setInterval(1000);
    connect(&m_keepalive, &QTimer::timeout, this, &EventHub::sendKeepalive);
    m_keepalive.start();
}

EventHub::~EventHub()
{
    for (auto &[user, streams] : m_streams)
        for (auto &stream : streams)
            if (stream->connection)
                stream->connection->close();
}

void EventHub::open(qint64 userId, const QString &family, HttpConnection *connection)
{
    auto stream = std::make_unique<Stream>();
    stream->userId = userId;
    stream->family = family;
    stream->connection = connection;
    // Beats are dealt out in turn: with 15 beats, the first 15 streams get 0 to 14 and the next
    // gets 0 again.
    stream->beat = m_nextBeat;
    m_nextBeat = (m_nextBeat + 1) % m_beats;

    connection->beginStream(200, {{"Content-Type", "text/event-stream; charset=utf-8"},
                                  {"Cache-Control", "no-cache"},
                                  {"X-Accel-Buffering", "no"}});
    // A line that begins with a colon is a comment in an event stream, which clients ignore.
    connection->write(": connected\n\n");

    // The handlers below keep this address. It stays good when the vector grows, as the vector
    // holds pointers, and removeClosed() disconnects them before the stream is freed.
    Stream *raw = stream.get();
    connect(connection, &HttpConnection::closed, this, [this, raw] { drop(raw); });
    connect(connection, &QObject::destroyed, this, [this, raw] { drop(raw); });
    auto &entry = m_families[family];
    entry.first = userId;
    ++entry.second;
    m_streams[userId].push_back(std::move(stream));
}

void EventHub::publish(qint64 userId, const QByteArray &type, const QJsonObject &data)
{
    const auto found = m_streams.find(userId);
    if (found == m_streams.end())
        return;
    // Compact JSON has no line breaks, so one data line holds it all; the blank line ends the
    // event.
    const QByteArray block =
        "event: " + type + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
    for (auto &stream : found->second)
        if (!stream->closed)
            write(*stream, block);
    removeClosed(userId);
}

void EventHub::closeFamily(const QString &family)
{
    const auto entry = m_families.constFind(family);
    if (entry == m_families.constEnd())
        return;
    // Copied out, because removing the sign-in's last stream erases the entry.
    const qint64 userId = entry->first;
    closeWhere(m_streams[userId], [&](const Stream &stream) { return stream.family == family; });
    removeClosed(userId);
}

void EventHub::closeUser(qint64 userId)
{
    const auto found = m_streams.find(userId);
    if (found == m_streams.end())
        return;
    closeWhere(found->second, [](const Stream &) { return true; });
    removeClosed(userId);
}

void EventHub::closeAll()
{
    for (auto &[user, streams] : m_streams)
        closeWhere(streams, [](const Stream &) { return true; });
    removeClosed();
}

void EventHub::closeWhere(Streams &streams, const std::function<bool(const Stream &)> &matches)
{
    for (auto &stream : streams) {
        // close() lets a plain connection send what is already queued, unlike the abort() in
        // write().
        if (!stream->closed && stream->connection && matches(*stream)) {
            stream->connection->close();
            stream->closed = true;
            m_dropped.insert(stream->userId);
        }
    }
}

int EventHub::streamCount() const
{
    int count = 0;
    for (const auto &[user, streams] : m_streams)
        count += int(std::count_if(streams.begin(), streams.end(),
                                   [](const auto &s) { return !s->closed; }));
    return count;
}

void EventHub::sendKeepalive()
{
    // With 15 beats a stream is written to once in 15 ticks. The write also finds connections that
    // are no longer open.
    m_beat = (m_beat + 1) % m_beats;
    for (auto &[user, streams] : m_streams)
        for (auto &stream : streams)
            if (!stream->closed && stream->beat == m_beat)
                write(*stream, ": keep-alive\n\n");
    removeClosed();
}

void EventHub::write(Stream &stream, const QByteArray &bytes)
{
    if (!stream.connection || !stream.connection->isOpen()) {
        stream.closed = true;
        m_dropped.insert(stream.userId);
        return;
    }
    // Measured before the new bytes are added, so a backlog of exactly 4 MiB still takes one more
    // block. abort() discards the backlog instead of waiting for it to be sent.
    if (stream.connection->pendingBytes() > maxPendingBytes) {
        stream.connection->abort();
        stream.closed = true;
        m_dropped.insert(stream.userId);
        return;
    }
    stream.connection->write(bytes);
}

// Runs from the connection's closed and destroyed signals; a second call for the same stream
// changes nothing.
void EventHub::drop(Stream *stream)
{
    stream->closed = true;
    m_dropped.insert(stream->userId);
    // Removing here could run inside write(); defer to the loop.
    if (!m_removalQueued) {
        m_removalQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { removeClosed(); }, Qt::QueuedConnection);
    }
}

void EventHub::removeClosed()
{
    // Cleared first, so that a drop() from here on queues another pass.
    m_removalQueued = false;
    // The set is taken whole, so the loop does not walk one that is being changed.
    const QSet<qint64> dropped = std::exchange(m_dropped, {});
    for (const qint64 userId : dropped)
        removeClosed(userId);
}

void EventHub::removeClosed(qint64 userId)
{
    const auto found = m_streams.find(userId);
    if (found == m_streams.end())
        return;
    std::erase_if(found->second, [this](const auto &s) {
        if (!s->closed)
            return false;
        // A closed connection can linger after its stream is freed; its later signals must not
        // reach drop() with the old pointer.
        if (s->connection)
            QObject::disconnect(s->connection, nullptr, this, nullptr);
        const auto family = m_families.find(s->family);
        // With two streams the count goes from 2 to 1 and the entry stays; at 0 the sign-in is
        // forgotten.
        if (family != m_families.end() && --family->second == 0)
            m_families.erase(family);
        return true;
    });
    if (found->second.empty())
        m_streams.erase(found);
}

} // namespace tesmo::service
