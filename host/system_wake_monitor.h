#pragma once

#include "host/clock_change_watch.h"
#include "host/reachability_watch.h"
#include "platform/wake_monitor.h"

#include <QDBusConnection>

namespace tesmo {

// The running system's wake signals: logind's PrepareForSleep(false) on the
// system bus, when there is one, and the network coming back, when Qt has a
// reachability backend; and the clock or the zone being changed. Building one costs a thread start:
// the bus is opened on a short-lived thread of its own, since QtDBus can only connect by waiting
// and a stuck bus must not hold up the program.
class SystemWakeMonitor : public WakeMonitor
{
    Q_OBJECT

public:
    using BusOpener = QDBusConnection (*)();
    static QDBusConnection systemBus();

    // `openBus` opens the bus that stands for the system's; it runs off the
    // UI thread.
    explicit SystemWakeMonitor(BusOpener openBus = &systemBus,
                               QString zoneFile = ClockChangeWatch::systemZoneFile,
                               QObject *parent = nullptr);

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void onBusOpened(bool connected, BusOpener openBus);
    void watchNetwork();

    ReachabilityWatch m_reachability;
    ClockChangeWatch m_clock;
};

} // namespace tesmo
