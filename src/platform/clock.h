#pragma once

#include <QDateTime>

namespace tesmo {

// Source of "now", so that day changes can be tested without waiting for them.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }

    static const Clock &system()
    {
        static const Clock clock;
        return clock;
    }
};

} // namespace tesmo
