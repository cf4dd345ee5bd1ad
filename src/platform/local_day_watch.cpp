#include "platform/local_day_watch.h"

#include "platform/local_date.h"

namespace tesmo {

LocalDayWatch::LocalDayWatch(const Clock &clock, const Timers &timers, WakeMonitor &wake,
                             QObject *parent)
    : QObject(parent), m_clock(clock), m_timer(timers.create(Qt::CoarseTimer))
{
    connect(&wake, &WakeMonitor::woke, this, &LocalDayWatch::onMoved);
    connect(&wake, &WakeMonitor::clockChanged, this, &LocalDayWatch::onMoved);
    schedule();
}

void LocalDayWatch::schedule()
{
    // The timer's clock stops in sleep and ignores a set clock: each wait is
    // counted again from the wall clock.
    m_timer->start(untilNextLocalDate(m_clock.now()), [this] { onMoved(); });
}

void LocalDayWatch::onMoved()
{
    schedule();
    Q_EMIT dayMayHaveChanged();
}

} // namespace tesmo
