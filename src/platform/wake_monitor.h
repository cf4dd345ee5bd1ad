#pragma once

#include <QObject>

namespace tesmo {

// Tells of what the program cannot see by waiting: connections that may have
// died unseen (the machine woke from sleep, the network came back), and local
// dates that moved (the wall clock was set, the local zone changed).
class WakeMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void woke();
    // After a wake the dates may have moved as well; this is not said again.
    void clockChanged();
};

} // namespace tesmo
