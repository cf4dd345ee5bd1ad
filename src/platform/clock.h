#pragma once

#include <QDateTime>

#include <chrono>

namespace tesmo {

// Source of "now", so that day changes can be tested without waiting for them.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
    // Milliseconds of a monotonic clock, for spans that a moved wall clock
    // must not stretch or shrink.
    virtual qint64 elapsedMs() const
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    static const Clock &system()
    {
        static const Clock clock;
        return clock;
    }
};

} // namespace tesmo
