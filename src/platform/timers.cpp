#include "platform/timers.h"

#include <QTimer>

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
            // The callback may start the timer again with another one.
            const auto onTimeout = m_onTimeout;
            onTimeout();
        });
    }

    void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override
    {
        m_onTimeout = std::move(onTimeout);
        m_timer.start(delay);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_onTimeout;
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
