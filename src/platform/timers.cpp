#include "platform/timers.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace tesmo {

namespace {

class SystemTimer : public OneShotTimer
{
public:
    explicit SystemTimer(Qt::TimerType type)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(type);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_lastFired.start();
            // The callback may start the timer again with another one.
            const auto onTimeout = m_onTimeout;
            onTimeout();
        });
    }

    void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override
    {
        m_onTimeout = std::move(onTimeout);
        // A wait computed as nothing, over and over, would spin a core:
        // whatever the reason, one timer fires at most once per repeat gap.
        if (m_lastFired.isValid()) {
            const auto since = std::chrono::milliseconds(m_lastFired.elapsed());
            delay = std::max(delay, Timers::minimumRepeat - since);
        }
        m_timer.start(delay);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_onTimeout;
    QElapsedTimer m_lastFired;
};

} // namespace

OneShotTimer::~OneShotTimer() = default;

Timers::~Timers() = default;

std::unique_ptr<OneShotTimer> Timers::create(Qt::TimerType type) const
{
    return std::make_unique<SystemTimer>(type);
}

const Timers &Timers::system()
{
    static const Timers timers;
    return timers;
}

} // namespace tesmo
