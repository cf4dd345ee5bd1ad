#include "approval/activation_guard.h"

namespace tesmo {

ActivationGuard::ActivationGuard(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ActivationGuard::update);
}

void ActivationGuard::setDelay(std::chrono::milliseconds delay)
{
    m_delay = delay;
    update();
}

void ActivationGuard::actionsShown()
{
    m_shown.start();
    update();
}

void ActivationGuard::update()
{
    bool open = false;
    m_timer.stop();
    if (m_shown.isValid()) {
        const auto remaining = m_delay - std::chrono::milliseconds(m_shown.elapsed());
        open = remaining <= std::chrono::milliseconds(0);
        if (!open)
            m_timer.start(remaining);
    }
    if (open == m_open)
        return;
    m_open = open;
    Q_EMIT openChanged();
}

} // namespace tesmo
