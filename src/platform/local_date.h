#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <chrono>

namespace tesmo {

// The time from now to the first instant of the next local date in zone: its
// midnight, or the end of a daylight-saving jump (or of a skipped day) where
// that midnight does not exist. Always more than zero. An unknown zone counts
// as UTC.
std::chrono::milliseconds untilNextLocalDate(const QDateTime &now,
                                             const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace tesmo
