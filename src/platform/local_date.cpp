#include "platform/local_date.h"

namespace tesmo {

std::chrono::milliseconds untilNextLocalDate(const QDateTime &now, const QTimeZone &given)
{
    // A zone the system does not know (a mistyped TZ) has no dates at all;
    // the C library counts such a zone as UTC, and so do we.
    const QTimeZone zone = given.isValid() ? given : QTimeZone::utc();
    const QDate today = now.toTimeZone(zone).date();
    QDateTime from = now.toUTC();
    // Walks the offset changes up to the next date: a jump that lands on a
    // later date starts that date itself, wherever its clocks show.
    for (;;) {
        const int offset = zone.offsetFromUtc(from);
        const QDateTime midnight(today.addDays(1), QTime(0, 0), Qt::OffsetFromUTC, offset);
        const QTimeZone::OffsetData change = zone.nextTransition(from);
        if (!change.atUtc.isValid() || change.atUtc > midnight)
            return std::chrono::milliseconds(now.msecsTo(midnight));
        if (change.atUtc.toOffsetFromUtc(change.offsetFromUtc).date() > today)
            return std::chrono::milliseconds(now.msecsTo(change.atUtc));
        from = change.atUtc;
    }
}

} // namespace tesmo
