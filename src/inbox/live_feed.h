#pragma once

#include "api/records.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>

namespace tesmo {

class ApiClient;
class MessageEventStream;
class NotificationService;
class OneShotTimer;
class Session;
class WakeMonitor;

// What the live path needs of the list it keeps current.
class LiveTarget
{
public:
    virtual ~LiveTarget() = default;
    // Loads the first page with the applied filters; true when it landed.
    virtual QCoro::Task<bool> reloadFirstPage() = 0;
    virtual void mergeLive(const MessageEvent &event) = 0;
    // The records shown now; none until a first page has landed.
    virtual std::optional<QList<Message>> shownMessages() const = 0;
};

// The inbox's live path: the one event stream, its reconnection, the wake
// and silence watchdogs, the log of events that a page in flight must not
// erase, and the announcement of what arrived while nothing listened.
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
             NotificationService &notifications, LiveTarget &target, QObject *parent = nullptr);
    ~LiveFeed() override;

    // The first connection, then the first page.
    void start();

    // The replay log: events delivered from mark() on, for a load in flight.
    quint64 mark();
    // The events since `mark`, which is released.
    QList<MessageEvent> takeSince(quint64 mark);
    void release(quint64 mark);

private:
    enum class Load
    {
        First, // the page at start: nothing is announced
        AfterGap,
    };

    void connectStream(Load load);
    void onOpened();
    void onEnded();
    void onEvent(const MessageEvent &event);
    void onKeepAlive();
    QCoro::Task<> runLoad(Load load);
    void scheduleReconnect();
    // The stream died unseen (sleep, network change, silence, no head).
    void dropStream();
    void beginGap();
    void announceMissed();
    void trimLog();
    bool isConnected() const;

    ApiClient &m_client;
    Session &m_session;
    NotificationService &m_notifications;
    LiveTarget &m_target;

    QPointer<MessageEventStream> m_stream;
    // The load that the stream's head (or its early failure) starts.
    std::optional<Load> m_loadOnHead;
    int m_loading = 0; // loads under way
    std::unique_ptr<OneShotTimer> m_reconnectTimer;
    bool m_disposed = false;

    // Watches the head's deadline, then the keep-alive silence.
    QElapsedTimer m_sinceKeepAlive;
    std::optional<qint64> m_lastInterval;
    std::optional<qint64> m_interval;
    QTimer m_watchdog;

    // What the list held when the stream was lost; none while live.
    struct Gap
    {
        bool hadList = false;
        QSet<QString> held;
        std::optional<QDateTime> newest;
    };
    std::optional<Gap> m_gap;

    std::deque<std::pair<quint64, MessageEvent>> m_log;
    quint64 m_nextSequence = 0;
    std::multiset<quint64> m_marks;
};

} // namespace tesmo
