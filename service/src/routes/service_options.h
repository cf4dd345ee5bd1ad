#pragma once

#include "http/http_request.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace tesmo::service {

// Everything the service can be told from outside; tests set the clock and
// the cheap password hashing.
struct ServiceOptions
{
    QString databasePath = QStringLiteral(":memory:");
    int accessTtlSeconds = 3600;
    int refreshTtlSeconds = 30 * 24 * 3600;
    int keepaliveSeconds = 15;
    // Argon2id limits; the defaults are libsodium's INTERACTIVE ones.
    bool fastPasswordHashing = false;
    // Threads that hash passwords; 0 is one a core, at least two.
    int hashingWorkers = 0;
    HttpLimits http;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace tesmo::service
