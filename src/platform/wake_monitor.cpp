#include "wake_monitor.h"

namespace tesmo {

WakeMonitor &WakeMonitor::system()
{
    static WakeMonitor monitor;
    return monitor;
}

} // namespace tesmo
