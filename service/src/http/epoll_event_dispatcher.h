#pragma once

#include <QAbstractEventDispatcher>
#include <QAtomicInt>

#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace tesmo::service {

// The main thread's event loop on epoll. Qt's own loop polls every socket on
// every turn, so with thousands of event streams open each request paid for
// all of them; here a turn costs what is ready, and a timer what it takes to
// find it in an ordered map.
//
// Install with QCoreApplication::setEventDispatcher() before the application
// object is made. Other threads keep Qt's loop.
class EpollEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        // epoll refuses regular files; poll calls them always ready.
        bool alwaysReady = false;
        std::uint32_t events = 0;
    };

    struct Timer
    {
        QObject *object = nullptr;
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        Clock::time_point due;
        // Told apart from a later timer that reuses the id.
        std::uint64_t serial = 0;
        bool firing = false;
    };

    void updateWatch(int fd, Watch &watch);
    int activateAlwaysReady();
    int activateTimers();
    int timeoutMs() const;
    void schedule(int timerId, Timer &timer, Clock::time_point due);

    int m_epoll = -1;
    int m_wakeFd = -1;
    QAtomicInt m_wakeUps;
    QAtomicInt m_interrupted;

    std::unordered_map<int, Watch> m_watches;
    int m_alwaysReady = 0;
    std::unordered_map<int, Timer> m_timers;
    std::multimap<QObject *, int> m_timersOf;
    // Due time, then the serial that keeps equal times in start order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, int> m_queue;
    std::uint64_t m_nextSerial = 1;
};

} // namespace tesmo::service
