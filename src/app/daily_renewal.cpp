#include "app/daily_renewal.h"

#include "platform/local_date.h"

#include <QPointer>

namespace tesmo {

DailyRenewal::DailyRenewal(Session &session, const Clock &clock, const Timers &timers,
                           std::function<QCoro::Task<bool>()> refresh, QObject *parent)
    : QObject(parent), m_session(session), m_clock(clock), m_refresh(std::move(refresh)),
      m_timer(timers.create(Qt::CoarseTimer))
{}

void DailyRenewal::stop()
{
    m_stopped = true;
    m_timer->stop();
}

void DailyRenewal::check(RenewalCheck check)
{
    m_timer->stop();
    if (m_stopped || !m_session.isSignedIn())
        return;
    if (check.immediate && m_session.needsDailyRenewal()) {
        renew();
        return;
    }
    const auto delay = check.after ? *check.after : untilNextLocalDate(m_clock.now());
    m_timer->start(delay, [this] { renew(); });
}

QCoro::Task<> DailyRenewal::renew()
{
    if (m_stopped)
        co_return;
    if (m_renewing || !m_session.needsDailyRenewal()) {
        check();
        co_return;
    }
    m_renewing = true;
    QPointer<DailyRenewal> self(this);
    bool renewed = false;
    try {
        // The service rotates the pair at once; while the keychain cannot
        // keep the new one, the current pair serves on.
        const bool canStore = co_await m_session.canStore();
        if (!self || m_stopped)
            co_return;
        if (!canStore) {
            m_renewing = false;
            check({.after = retryDelay});
            co_return;
        }
        // A refresh forced by a 401 while the keychain was asked has renewed
        // the pair already; another would only rotate it once more.
        if (!m_session.needsDailyRenewal()) {
            m_renewing = false;
            check();
            co_return;
        }
        renewed = co_await m_refresh();
    } catch (...) {
        if (self)
            m_renewing = false;
        throw;
    }
    if (!self || m_stopped)
        co_return;
    m_renewing = false;
    if (m_session.isSignedIn() && renewed)
        check();
    else if (m_session.isSignedIn())
        check({.after = retryDelay});
}

} // namespace tesmo
