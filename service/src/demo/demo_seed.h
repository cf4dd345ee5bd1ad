#pragma once

#include <QString>

namespace tesmo::service {

class ServiceServer;

// What `--demo` prints. The password is the documented fixed one, not read
// back from storage.
struct DemoCredentials
{
    QString email;
    QString password;
    QString account;
    QString clientId;
    QString redirectUri;
    QString sendingKey;
    bool created = false;
};

namespace demo {

inline const QString email = QStringLiteral("demo@tesmo.local");
inline const QString username = QStringLiteral("demo");
inline const QString password = QStringLiteral("demo-password");
inline const QString clientId = QStringLiteral("tesmo-demo");
inline const QString redirectUri = QStringLiteral("http://127.0.0.1:8788/callback");

// Creates the demo account, application and messages on first use; later
// runs find them and issue a fresh sending key. Throws HttpError on failure.
DemoCredentials seed(ServiceServer &server);

} // namespace demo
} // namespace tesmo::service
