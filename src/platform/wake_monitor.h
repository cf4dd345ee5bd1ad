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

Q_SIGNALS:
    void woke();
};

} // namespace tesmo
