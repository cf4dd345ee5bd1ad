#pragma once

#include <QString>

#include <optional>

class QUrl;

namespace tesmo::service {

// What a postgresql:// address tells Qt's driver.
struct PostgresAddress
{
    QString host;
    int port = -1;
    QString userName;
    QString password;
    QString databaseName;
    QString connectOptions;
    // Empty: the user's default schema.
    QString schema;
};

// postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?schema=NAME&sslmode=…]
// None, and why, for an option the service does not pass on or a schema name
// that could not be written into SQL text safely.
std::optional<PostgresAddress> readPostgresAddress(const QUrl &url, QString *error);

} // namespace tesmo::service
