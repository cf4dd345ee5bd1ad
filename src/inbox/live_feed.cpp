#include "inbox/live_feed.h"

#include "api/api_client.h"
#include "api/message_event_stream.h"
#include "inbox/notification_service.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/timers.h"
#include "platform/wake_monitor.h"
#include "session/session.h"

#include <cmath>

namespace tesmo {

namespace {

// Two intervals this close make a regular keep-alive: the first after
// connecting is usually shorter, since the server's clock ticks for all
// streams at once.
bool alike(qint64 a, qint64 b)
{
    return std::abs(a - b) * 4 <= std::max(a, b);
}

// Below this a server is not keeping alive but chattering; the watchdog
// would only add noise.
constexpr qint64 shortestInterval = 200;

} // namespace

LiveFeed::LiveFeed(ApiClient &client, Session &session, WakeMonitor &wake,
                   NotificationService &notifications, LiveTarget &target, const Clock &clock,
                   const Timers &timers, QObject *parent)
    : QObject(parent), m_client(client), m_session(session), m_notifications(notifications),
      m_target(target), m_clock(clock), m_reconnectTimer(timers.create(Qt::CoarseTimer)),
      m_run(notifications.run()), m_watchdog(timers.create(Qt::CoarseTimer))
{
    connect(&wake, &WakeMonitor::woke, this, [this] {
        // A reconnection under way opens a fresh connection anyway.
        if (m_reconnectTimer->isActive() || m_loadOnHead || m_loading > 0)
            return;
        qCDebug(lcStream) << "woke: the connection may be gone";
        dropStream();
    });
}

LiveFeed::~LiveFeed()
{
    m_disposed = true;
    // Nobody listens until another inbox's first page.
    beginGap();
    m_reconnectTimer->stop();
    m_watchdog->stop();
    if (m_stream)
        m_stream->cancel();
}

void LiveFeed::start()
{
    connectStream();
}

void LiveFeed::connectStream()
{
    if (m_stream) {
        m_stream->cancel();
        m_stream->deleteLater();
    }
    m_watchdog->stop();
    m_lastInterval.reset();
    m_interval.reset();
    m_loadOnHead = true;

    MessageEventStream *stream = m_client.messageEvents(this);
    connect(stream, &MessageEventStream::opened, this, &LiveFeed::onOpened);
    connect(stream, &MessageEventStream::messageEvent, this, &LiveFeed::onEvent);
    connect(stream, &MessageEventStream::keepAlive, this, &LiveFeed::onKeepAlive);
    // The failure itself is neither shown nor kept: the reload shows what matters.
    connect(stream, &MessageEventStream::failed, this, &LiveFeed::onEnded);
    connect(stream, &MessageEventStream::finished, this, &LiveFeed::onEnded);
    m_stream = stream;
    qCDebug(lcStream) << "connecting";
    stream->start();
    // Its head has the deadline of any answer: a peer that never answers
    // must not keep the inbox from loading and reconnecting.
    armWatchdog(m_client.transferTimeout());
}

void LiveFeed::onOpened()
{
    qCDebug(lcStream) << "open";
    m_watchdog->stop();
    m_lastKeepAliveMs = m_clock.elapsedMs();
    if (std::exchange(m_loadOnHead, false))
        runLoad();
}

void LiveFeed::onEnded()
{
    qCDebug(lcStream) << "ended";
    m_watchdog->stop();
    if (m_stream) {
        m_stream->deleteLater();
        m_stream = nullptr;
    }
    beginGap();
    // Failed before its head: the page still loads, so the failure shows.
    if (std::exchange(m_loadOnHead, false))
        runLoad();
    scheduleReconnect();
}

void LiveFeed::onEvent(const MessageEvent &event)
{
    if (m_disposed)
        return;
    if (m_interval)
        armWatchdog(std::chrono::milliseconds(*m_interval * silentIntervals));
    m_target.mergeLive(event);
}

void LiveFeed::onKeepAlive()
{
    const qint64 now = m_clock.elapsedMs();
    const qint64 interval = now - std::exchange(m_lastKeepAliveMs, now);
    if (interval >= shortestInterval && m_lastInterval && alike(interval, *m_lastInterval) &&
        !m_interval) {
        m_interval = std::max(interval, *m_lastInterval);
        qCDebug(lcStream) << "keep-alive every" << *m_interval << "ms";
    }
    m_lastInterval = interval;
    if (m_interval)
        armWatchdog(std::chrono::milliseconds(*m_interval * silentIntervals));
}

void LiveFeed::armWatchdog(std::chrono::milliseconds delay)
{
    m_watchdog->start(delay, [this] {
        qCDebug(lcStream) << (m_loadOnHead ? "no answer head in time" : "silent too long");
        dropStream();
    });
}

QCoro::Task<> LiveFeed::runLoad()
{
    QPointer<LiveFeed> self(this);
    ++m_loading;
    co_await m_target.reloadFirstPage();
    if (!self || m_disposed)
        co_return;
    --m_loading;
    // Still no stream: whatever arrives from now on is missed until the
    // next first page.
    if (!isConnected())
        beginGap();
}

void LiveFeed::scheduleReconnect()
{
    if (m_disposed || !m_session.isSignedIn() || m_reconnectTimer->isActive())
        return;
    qCDebug(lcStream) << "reconnecting in" << reconnectDelay.count() << "s";
    m_reconnectTimer->start(reconnectDelay, [this] { connectStream(); });
}

void LiveFeed::dropStream()
{
    // Before the first connection there is nothing to drop: start-up
    // connects by itself.
    if (!m_stream || m_disposed)
        return;
    m_stream->cancel();
    onEnded();
}

void LiveFeed::beginGap()
{
    if (m_notifications.run() == m_run)
        m_notifications.beginGap();
}

bool LiveFeed::isListening() const
{
    return m_stream && m_stream->isOpen();
}

bool LiveFeed::isConnected() const
{
    return m_stream && m_stream->isActive();
}

} // namespace tesmo
