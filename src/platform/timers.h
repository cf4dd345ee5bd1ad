#pragma once

#include <Qt>

#include <chrono>
#include <functional>
#include <memory>

namespace tesmo {

// One single-shot timer. Starting it again replaces the pending timeout.
class OneShotTimer
{
public:
    virtual ~OneShotTimer();
    virtual void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Source of timers, so that waits of seconds or until midnight can be tested
// without waiting for them.
class Timers
{
public:
    // The least time between two firings of one system timer.
    static constexpr std::chrono::milliseconds minimumRepeat{1000};

    virtual ~Timers();
    virtual std::unique_ptr<OneShotTimer> create(Qt::TimerType type = Qt::CoarseTimer) const;

    static const Timers &system();
};

} // namespace tesmo
