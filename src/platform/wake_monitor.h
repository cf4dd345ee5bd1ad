#pragma once

#include <QObject>

namespace tesmo {

// Tells when connections may have died unseen: the machine woke from sleep,
// or the network came back.
class WakeMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The running system's: logind's PrepareForSleep(false) on the system
    // bus (when there is one) and network reachability (when Qt has a
    // backend for it).
    static WakeMonitor &system();

Q_SIGNALS:
    void woke();
};

} // namespace tesmo
