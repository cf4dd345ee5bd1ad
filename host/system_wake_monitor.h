#pragma once

#include "host/reachability_watch.h"
#include "platform/wake_monitor.h"

#include <QDBusConnection>

namespace tesmo {

// The running system's wake signals: logind's PrepareForSleep(false) on the
// system bus, when there is one, and the network coming back, when Qt has a
// reachability backend. Building one costs a thread start: the bus is opened
// on a short-lived thread of its own, since QtDBus can only connect by
// waiting and a stuck bus must not hold up the program.
class SystemWakeMonitor : public WakeMonitor
{
    Q_OBJECT

public:
    using BusOpener = QDBusConnection (*)();
    static QDBusConnection systemBus();

    // `openBus` runs off the UI thread; tests hand in a bus that is not there.
    explicit SystemWakeMonitor(BusOpener openBus = &systemBus, QObject *parent = nullptr);

    bool isReady() const { return m_ready; }
    bool watchesSleep() const { return m_watchesSleep; }
    bool watchesNetwork() const { return m_watchesNetwork; }

Q_SIGNALS:
    // The bus was tried and the network backend loaded or not.
    void ready();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void onBusOpened(bool connected, BusOpener openBus);
    void watchNetwork();

    ReachabilityWatch m_reachability;
    bool m_ready = false;
    bool m_watchesSleep = false;
    bool m_watchesNetwork = false;
};

} // namespace tesmo
