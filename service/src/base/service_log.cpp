#include "base/service_log.h"

#include <QStringList>

namespace tesmo::service {

// Off below warning by default, so that a service run inside another
// program (the tests, the benches) prints nothing of its own.
Q_LOGGING_CATEGORY(accessLog, "tesmo.service.access", QtWarningMsg)
Q_LOGGING_CATEGORY(serviceLog, "tesmo.service", QtWarningMsg)

namespace servicelog {

bool setLevel(const QString &level)
{
    static const QStringList levels{QStringLiteral("debug"), QStringLiteral("info"),
                                    QStringLiteral("warning"), QStringLiteral("error")};
    const qsizetype rank = levels.indexOf(level);
    if (rank < 0)
        return false;
    // Qt's "critical" is this service's "error".
    static const char *const names[] = {"debug", "info", "warning", "critical"};
    QString rules;
    for (qsizetype i = 0; i < 4; ++i)
        rules += QStringLiteral("tesmo.service*.%1=%2\n")
                     .arg(QLatin1String(names[i]),
                          i >= rank ? QStringLiteral("true") : QStringLiteral("false"));
    QLoggingCategory::setFilterRules(rules);
    return true;
}

} // namespace servicelog

} // namespace tesmo::service
