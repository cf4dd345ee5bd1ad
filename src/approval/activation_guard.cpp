#include "approval/activation_guard.h"

namespace tesmo {

// Precise: a coarse timer may fire a little early.
ActivationGuard::ActivationGuard(const Timers &timers, QObject *parent)
    : QObject(parent), m_timer(timers.create(Qt::PreciseTimer))
{}

void ActivationGuard::actionsShown()
{
    m_timer->start(delay, [this] { setOpen(true); });
    setOpen(false);
}

void ActivationGuard::actionsHidden()
{
    m_timer->stop();
    setOpen(false);
}

void ActivationGuard::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    Q_EMIT openChanged();
}

} // namespace tesmo
