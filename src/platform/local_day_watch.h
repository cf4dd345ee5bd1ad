#pragma once

#include "platform/clock.h"
#include "platform/timers.h"
#include "platform/wake_monitor.h"

#include <QObject>

#include <memory>

namespace tesmo {

// Says when what reads "today" may read otherwise: at the first instant of
// each new local date, and whenever a wake or a changed clock or zone may
// have moved the date without any timer seeing it.
class LocalDayWatch : public QObject
{
    Q_OBJECT

public:
    LocalDayWatch(const Clock &clock, const Timers &timers, WakeMonitor &wake,
                  QObject *parent = nullptr);

Q_SIGNALS:
    void dayMayHaveChanged();

private:
    void schedule();
    void onMoved();

    const Clock &m_clock;
    std::unique_ptr<OneShotTimer> m_timer;
};

} // namespace tesmo
