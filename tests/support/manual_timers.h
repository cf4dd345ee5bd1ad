#pragma once

#include "platform/timers.h"

#include <QList>

#include <memory>
#include <vector>

namespace tesmo {

// Timers that run only when a test fires them. Every timer created is
// recorded while it lives, so a test can list the pending ones, read their
// delays and fire one as its time would have come.
class ManualTimers : public Timers
{
public:
    class Timer : public OneShotTimer
    {
    public:
        Timer(std::shared_ptr<std::vector<Timer *>> all, Qt::TimerType type)
            : m_all(std::move(all)), m_type(type)
        {
            m_all->push_back(this);
        }
        ~Timer() override { std::erase(*m_all, this); }

        void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override
        {
            m_delay = delay;
            m_onTimeout = std::move(onTimeout);
            m_active = true;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

        std::chrono::milliseconds delay() const { return m_delay; }
        Qt::TimerType type() const { return m_type; }
        // Runs the timeout as the real timer would; false when not pending.
        bool fire()
        {
            if (!m_active)
                return false;
            m_active = false;
            const auto onTimeout = m_onTimeout;
            onTimeout();
            return true;
        }

    private:
        std::shared_ptr<std::vector<Timer *>> m_all;
        Qt::TimerType m_type;
        std::chrono::milliseconds m_delay{0};
        std::function<void()> m_onTimeout;
        bool m_active = false;
    };

    std::unique_ptr<OneShotTimer> create(Qt::TimerType type = Qt::CoarseTimer) const override
    {
        return std::make_unique<Timer>(m_all, type);
    }

    // The timers alive, oldest created first.
    QList<Timer *> created() const { return QList<Timer *>(m_all->begin(), m_all->end()); }
    // The pending timers, oldest created first.
    QList<Timer *> active() const
    {
        QList<Timer *> pending;
        for (Timer *timer : *m_all)
            if (timer->isActive())
                pending << timer;
        return pending;
    }
    // The one pending timer of `delay`, if exactly one is.
    Timer *pending(std::chrono::milliseconds delay) const
    {
        Timer *found = nullptr;
        for (Timer *timer : active()) {
            if (timer->delay() != delay)
                continue;
            if (found)
                return nullptr;
            found = timer;
        }
        return found;
    }
    // Fires the one pending timer of `delay`; false when there is none.
    bool fire(std::chrono::milliseconds delay) const
    {
        Timer *timer = pending(delay);
        return timer && timer->fire();
    }

private:
    std::shared_ptr<std::vector<Timer *>> m_all = std::make_shared<std::vector<Timer *>>();
};

} // namespace tesmo
