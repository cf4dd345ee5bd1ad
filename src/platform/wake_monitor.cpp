#include "wake_monitor.h"

#include "system_wake_monitor.h"

#include <QCoreApplication>

namespace tesmo {

WakeMonitor &WakeMonitor::system()
{
    // Owned by the application object when there is one, so it goes with it.
    static WakeMonitor *const monitor =
        new SystemWakeMonitor(&SystemWakeMonitor::systemBus, QCoreApplication::instance());
    return *monitor;
}

} // namespace tesmo
