#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tesmo::service {

// One line per request, at info level; quiet unless the command line asks.
Q_DECLARE_LOGGING_CATEGORY(accessLog)
// What an operator must know: failures the service survived.
Q_DECLARE_LOGGING_CATEGORY(serviceLog)

namespace servicelog {

// "error", "warning", "info" or "debug"; false for anything else.
bool setLevel(const QString &level);

} // namespace servicelog

} // namespace tesmo::service
