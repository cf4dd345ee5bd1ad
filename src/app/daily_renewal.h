#pragma once

#include "platform/clock.h"
#include "platform/timers.h"
#include "session/session.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tesmo {

// The options of DailyRenewal::check.
struct RenewalCheck
{
    // None: wait for the next local date.
    std::optional<std::chrono::milliseconds> after = std::nullopt;
    // Renew at once when today's renewal is due.
    bool immediate = false;
};

// Renews the session's tokens once per local day: at the first instant of
// each new date, or at once when a check finds today's renewal still due.
class DailyRenewal : public QObject
{
    Q_OBJECT

public:
    // A renewal the keychain could not take is tried again after this.
    static constexpr std::chrono::minutes retryDelay{15};

    // `refresh` renews the pair at the service; true when it did.
    DailyRenewal(Session &session, const Clock &clock, const Timers &timers,
                 std::function<QCoro::Task<bool>()> refresh, QObject *parent = nullptr);

    void check(RenewalCheck check = {});
    // Nothing more is renewed or scheduled after this.
    void stop();

private:
    QCoro::Task<> renew();

    Session &m_session;
    const Clock &m_clock;
    std::function<QCoro::Task<bool>()> m_refresh;
    std::unique_ptr<OneShotTimer> m_timer;
    bool m_renewing = false;
    bool m_stopped = false;
};

} // namespace tesmo
