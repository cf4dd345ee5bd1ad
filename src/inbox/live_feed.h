#pragma once

#include "api/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

namespace tesmo {

class ApiClient;
class Clock;
class MessageEventStream;
class NotificationService;
class OneShotTimer;
class Session;
class Timers;
class WakeMonitor;

// What the live path needs of the list it keeps current.
class LiveTarget
{
public:
    virtual ~LiveTarget() = default;
    // Loads the first page with the applied filters; true when it landed.
    virtual QCoro::Task<bool> reloadFirstPage() = 0;
    virtual void mergeLive(const MessageEvent &event) = 0;
};

// The inbox's live path: the one event stream, its reconnection, the wake
// and silence watchdogs. Losing the stream, or the inbox going away, begins a
// gap in the run's ledger of announcements (NotificationService); the next
// first page closes it.
//
// A page is asked for only once the stream is registered with the service
// (its head arrived), so nothing created in between is missed; a stream that
// fails before its head still gets its load, so the failure shows.
class LiveFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds reconnectDelay{5};
    // Silence, in keep-alive intervals, after which a stream counts as dead.
    static constexpr int silentIntervals = 3;

    LiveFeed(ApiClient &client, Session &session, WakeMonitor &wake,
             NotificationService &notifications, LiveTarget &target, const Clock &clock,
             const Timers &timers, QObject *parent = nullptr);
    ~LiveFeed() override;

    // The first connection, then the first page.
    void start();
    // The service has registered the stream: every change reaches us.
    bool isListening() const;

private:
    void connectStream();
    void onOpened();
    void onEnded();
    void onEvent(const MessageEvent &event);
    void onKeepAlive();
    void armWatchdog(std::chrono::milliseconds delay);
    QCoro::Task<> runLoad();
    void scheduleReconnect();
    // The stream died unseen (sleep, network change, silence, no head).
    void dropStream();
    void beginGap();
    bool isConnected() const;

    ApiClient &m_client;
    Session &m_session;
    NotificationService &m_notifications;
    LiveTarget &m_target;
    const Clock &m_clock;

    QPointer<MessageEventStream> m_stream;
    // The stream's head (or its early failure) starts a load.
    bool m_loadOnHead = false;
    int m_loading = 0; // loads under way
    std::unique_ptr<OneShotTimer> m_reconnectTimer;
    bool m_disposed = false;
    quint64 m_run = 0; // the signed-in run it listens for

    // Watches the head's deadline, then the keep-alive silence.
    qint64 m_lastKeepAliveMs = 0; // on the clock's monotonic count
    std::optional<qint64> m_lastInterval;
    std::optional<qint64> m_interval;
    std::unique_ptr<OneShotTimer> m_watchdog;
};

} // namespace tesmo
