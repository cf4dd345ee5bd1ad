#pragma once

#include <QObject>

namespace tesmo {

// Application lifecycle changes that the program reacts to.
class Lifecycle : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // The application came back to the foreground.
    void resumed();
};

} // namespace tesmo
