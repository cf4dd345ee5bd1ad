/*
 * Runs a Qt event loop on one epoll descriptor. A turn of processEvents() delivers posted events,
 * waits until a descriptor is ready or the next timer is due, then activates socket notifiers and
 * lastly timers. m_watches mirrors what epoll has been told about each descriptor. A timer is kept
 * in m_timers by id, in m_timersOf by object and in m_queue by due time, and these three must
 * change together. Handlers may add or remove notifiers and timers or run a nested loop, so a
 * target is looked up again just before its event is sent.
 */
#include "http/epoll_event_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace tesmo::service {

namespace {

// Descriptors beyond this number are not lost: epoll is used level-triggered here and reports them
// on a later turn.
constexpr int maxReadyPerTurn = 256;

// Rounds up: 0.4 ms left gives 1, where 0 would make the loop spin until the timer is due. Overdue
// gives 0, and the cap fits the int that epoll_wait() takes.
int ceilMs(std::chrono::steady_clock::duration left)
{
    using namespace std::chrono;
    if (left <= left.zero())
        return 0;
    return int(std::min<qint64>(ceil<milliseconds>(left).count(), INT_MAX));
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent) : QAbstractEventDispatcher(parent)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so that reading an empty counter returns instead of hanging the loop.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0)
        qFatal("event loop: %s", std::strerror(errno));
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_wakeFd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0)
        qFatal("event loop: %s", std::strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    ::close(m_wakeFd);
    ::close(m_epoll);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Forgets interrupts from before this turn; only those that arrive from here on stop it.
    m_interrupted.storeRelaxed(0);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool timers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool sockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool wait = flags.testFlag(QEventLoop::WaitForMoreEvents);
    // Handlers of this signal, like those of the posted events above, may call interrupt(), so the
    // flag is tested again before the wait.
    if (wait && !m_interrupted.loadRelaxed())
        Q_EMIT aboutToBlock();
    if (m_interrupted.loadRelaxed())
        return false;

    // 0 only polls and -1 waits without limit. Always-ready descriptors are not in the epoll set
    // and could not end a wait, so with any of them the turn must not block.
    int timeout = 0;
    if (wait && !(sockets && m_alwaysReady > 0))
        timeout = timers ? timeoutMs() : -1;

    epoll_event ready[maxReadyPerTurn];
    int count = epoll_wait(m_epoll, ready, maxReadyPerTurn, timeout);
    if (count < 0)
        count = 0; // EINTR: a signal's own notifier reports it next turn

    int handled = 0;
    int socketsReady = 0;
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == m_wakeFd) {
            // Drained before the flag is cleared, so a wake-up in between
            // leaves the counter set and the next wait returns at once.
            quint64 value = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &value, sizeof value);
            m_wakeUps.storeRelease(0);
            ++handled;
        } else {
            // Packs the socket entries to the front. socketsReady never passes i, so only entries
            // already read are overwritten.
            ready[socketsReady++] = ready[i];
        }
    }
    // When sockets are excluded their events are left alone; the descriptors stay ready and epoll
    // reports them again.
    if (sockets) {
        for (int i = 0; i < socketsReady; ++i) {
            const int fd = ready[i].data.fd;
            const std::uint32_t events = ready[i].events;
            // Each notifier is looked up again: the one before may have
            // removed or replaced it.
            auto activate = [&](QSocketNotifier *Watch::*slot) {
                const auto found = m_watches.find(fd);
                if (found == m_watches.end() || !(found->second.*slot))
                    return;
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(found->second.*slot, &event);
                ++handled;
            };
            // Hang-ups and errors are reported even when not asked for. They go to reader and
            // writer alike, so that whichever exists wakes and meets the failure in its own call.
            if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                activate(&Watch::read);
            if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                activate(&Watch::write);
            if (events & EPOLLPRI)
                activate(&Watch::exception);
        }
        if (m_alwaysReady > 0)
            handled += activateAlwaysReady();
    }
    if (timers)
        handled += activateTimers();
    return handled > 0;
}

int EpollEventDispatcher::activateAlwaysReady()
{
    // The descriptors are copied first, since a handler may change m_watches and spoil an
    // iteration over it.
    std::vector<int> fds;
    for (const auto &[fd, watch] : m_watches)
        if (watch.alwaysReady)
            fds.push_back(fd);
    int handled = 0;
    for (const int fd : fds) {
        for (QSocketNotifier *Watch::*slot : {&Watch::read, &Watch::write}) {
            const auto found = m_watches.find(fd);
            if (found == m_watches.end() || !(found->second.*slot))
                continue;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(found->second.*slot, &event);
            ++handled;
        }
    }
    return handled;
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    Watch &watch = m_watches[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        watch.read = notifier;
        break;
    case QSocketNotifier::Write:
        watch.write = notifier;
        break;
    case QSocketNotifier::Exception:
        watch.exception = notifier;
        break;
    }
    updateWatch(fd, watch);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    const auto found = m_watches.find(fd);
    if (found == m_watches.end())
        return;
    Watch &watch = found->second;
    // Clears only a slot that holds this very notifier; one that has since taken its place stays.
    for (QSocketNotifier *Watch::*slot : {&Watch::read, &Watch::write, &Watch::exception})
        if (watch.*slot == notifier)
            watch.*slot = nullptr;
    updateWatch(fd, watch);
}

// Brings epoll in line with the notifiers in the entry. It may erase the entry, so callers must
// not use their reference to it afterwards.
void EpollEventDispatcher::updateWatch(int fd, Watch &watch)
{
    std::uint32_t wanted = 0;
    if (watch.read)
        wanted |= EPOLLIN;
    if (watch.write)
        wanted |= EPOLLOUT;
    if (watch.exception)
        wanted |= EPOLLPRI;

    if (wanted == 0) {
        // An always-ready descriptor was never added to epoll, so only the count falls. One that
        // epoll refused for another reason still has events at 0 and needs no removal either.
        if (watch.alwaysReady)
            --m_alwaysReady;
        else if (watch.events != 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_watches.erase(fd);
        return;
    }
    // Skips the system call when the wanted set has not changed.
    if (watch.alwaysReady || wanted == watch.events)
        return;

    epoll_event event{};
    event.events = wanted;
    event.data.fd = fd;
    // The kernel forgets a descriptor once it is closed, and a new one may
    // take its number: try the other operation when one is refused.
    int op = watch.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int result = epoll_ctl(m_epoll, op, fd, &event);
    if (result != 0 && (errno == EEXIST || errno == ENOENT)) {
        // For example, a descriptor closed and reopened under the same number still has events set
        // here, so MOD fails with ENOENT and ADD then succeeds.
        op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        result = epoll_ctl(m_epoll, op, fd, &event);
    }
    if (result == 0) {
        // Recorded only on success, so that after a failure the next change tries again.
        watch.events = wanted;
    } else if (errno == EPERM) {
        // EPERM is how epoll refuses a file that cannot be polled. From now on the descriptor is
        // served by activateAlwaysReady().
        watch.alwaysReady = true;
        ++m_alwaysReady;
    } else {
        qWarning("event loop: cannot watch descriptor %d: %s", fd, std::strerror(errno));
    }
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject *object)
{
    // An id in use is removed first; otherwise its old queue and object entries would be left
    // behind.
    unregisterTimer(timerId);
    Timer &timer = m_timers[timerId];
    timer.object = object;
    timer.interval = std::max<qint64>(0, interval);
    timer.type = timerType;
    timer.serial = m_nextSerial++;
    timer.firing = false;
    m_timersOf.emplace(object, timerId);
    schedule(timerId, timer, Clock::now() + std::chrono::milliseconds(timer.interval));
}

void EpollEventDispatcher::schedule(int timerId, Timer &timer, Clock::time_point due)
{
    // The queue key is built from the due time, so the old key must go before due changes. For a
    // new timer there is nothing to erase.
    m_queue.erase({timer.due, timer.serial});
    timer.due = due;
    m_queue.emplace(std::pair{due, timer.serial}, timerId);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return false;
    const Timer &timer = found->second;
    m_queue.erase({timer.due, timer.serial});
    // The object may own several timers; only the entry with this id is removed.
    auto [first, last] = m_timersOf.equal_range(timer.object);
    for (auto it = first; it != last; ++it) {
        if (it->second == timerId) {
            m_timersOf.erase(it);
            break;
        }
    }
    // Last, because timer refers into this entry.
    m_timers.erase(found);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    auto [first, last] = m_timersOf.equal_range(object);
    if (first == last)
        return false;
    for (auto it = first; it != last; ++it) {
        const auto found = m_timers.find(it->second);
        if (found == m_timers.end())
            continue;
        m_queue.erase({found->second.due, found->second.serial});
        m_timers.erase(found);
    }
    // Erased after the loop, which is still walking this range.
    m_timersOf.erase(first, last);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> infos;
    auto [first, last] = m_timersOf.equal_range(object);
    for (auto it = first; it != last; ++it) {
        const Timer &timer = m_timers.at(it->second);
        infos.append(TimerInfo(it->second, int(timer.interval), timer.type));
    }
    return infos;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return -1;
    // 0 when overdue, while -1 above stands for an unknown timer.
    return ceilMs(found->second.due - Clock::now());
}

int EpollEventDispatcher::timeoutMs() const
{
    // A timer inside its own handler (a nested loop) does not count, or the
    // nested loop would spin on it.
    for (const auto &[key, timerId] : m_queue)
        if (!m_timers.at(timerId).firing)
            return ceilMs(key.first - Clock::now());
    return -1;
}

int EpollEventDispatcher::activateTimers()
{
    const Clock::time_point now = Clock::now();
    // Only what is due now: a timer started by a handler waits for the next
    // turn, so zero-interval timers cannot hold the loop.
    std::vector<std::pair<int, std::uint64_t>> due;
    // The queue is ordered by due time, so the first entry in the future ends the search.
    for (const auto &[key, timerId] : m_queue) {
        if (key.first > now)
            break;
        due.emplace_back(timerId, key.second);
    }
    int fired = 0;
    for (const auto &[timerId, serial] : due) {
        auto found = m_timers.find(timerId);
        // An earlier handler may have stopped this timer or started another under the same id,
        // which the serial shows. A timer already firing belongs to an outer loop whose handler
        // has not returned.
        if (found == m_timers.end() || found->second.serial != serial || found->second.firing)
            continue;
        Timer &timer = found->second;
        const auto interval = std::chrono::milliseconds(timer.interval);
        // On time it keeps its beat; late, it counts again from now.
        auto next = timer.due + interval;
        // With an interval of 100 ms and a due time of 1000, firing at 1030 makes 1100 the next;
        // firing at 1250 makes it 1350, so missed beats are not made up.
        if (next < now)
            next = now + interval;
        // Rescheduled before the handler runs, so the handler may remove or restart the timer
        // without this code undoing it.
        schedule(timerId, timer, next);
        timer.firing = true;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(timer.object, &event);
        ++fired;
        // The handler may have removed the timer, which leaves the earlier reference invalid. The
        // serial keeps the flag of a successor with the same id untouched.
        found = m_timers.find(timerId);
        if (found != m_timers.end() && found->second.serial == serial)
            found->second.firing = false;
    }
    return fired;
}

void EpollEventDispatcher::wakeUp()
{
    // Only the first call since the last drain writes; the others find the flag set and rely on
    // that wake-up.
    if (m_wakeUps.testAndSetAcquire(0, 1)) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t put = ::write(m_wakeFd, &one, sizeof one);
    }
}

void EpollEventDispatcher::interrupt()
{
    // The flag stops a turn that has not started to wait, and the wake-up ends a wait already
    // begun.
    m_interrupted.storeRelaxed(1);
    wakeUp();
}

} // namespace tesmo::service
