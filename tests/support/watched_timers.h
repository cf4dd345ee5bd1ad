#pragma once

#include "platform/timers.h"

#include <memory>
#include <vector>

namespace tesmo {

// The system's timers, run as the program runs them, with the pending ones
// listed: a test can see a wait begin while it still happens by itself.
class WatchedTimers : public Timers
{
public:
    class Timer : public OneShotTimer
    {
    public:
        Timer(std::shared_ptr<std::vector<Timer *>> all, Qt::TimerType type)
            : m_all(std::move(all)), m_real(Timers::system().create(type))
        {
            m_all->push_back(this);
        }
        ~Timer() override { std::erase(*m_all, this); }

        void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override
        {
            m_delay = delay;
            m_real->start(delay, std::move(onTimeout));
        }
        void stop() override { m_real->stop(); }
        bool isActive() const override { return m_real->isActive(); }
        std::chrono::milliseconds delay() const { return m_delay; }

    private:
        std::shared_ptr<std::vector<Timer *>> m_all;
        std::unique_ptr<OneShotTimer> m_real;
        std::chrono::milliseconds m_delay{0};
    };

    std::unique_ptr<OneShotTimer> create(Qt::TimerType type = Qt::CoarseTimer) const override
    {
        return std::make_unique<Timer>(m_all, type);
    }

    // Whether a timer of `delay` is pending.
    bool isPending(std::chrono::milliseconds delay) const
    {
        for (const Timer *timer : *m_all)
            if (timer->isActive() && timer->delay() == delay)
                return true;
        return false;
    }

private:
    std::shared_ptr<std::vector<Timer *>> m_all = std::make_shared<std::vector<Timer *>>();
};

} // namespace tesmo
