// Signs the demo account in the way the program does, so that the next
// start of the benchmark program is a signed-in one.
// usage: tesmo-bench-sign-in EMAIL PASSWORD
#include "api_client.h"
#include "host_application.h"
#include "secure_credential_store.h"
#include "session.h"
#include "settings_preference_store.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

QCoro::Task<> signIn(QString identifier, QString password, int &status)
{
    tesmo::SecureCredentialStore credentials;
    tesmo::SettingsPreferenceStore preferences;
    try {
        auto session = co_await tesmo::Session::load(credentials, preferences);
        tesmo::ApiClient api(*session, tesmo::ApiClient::defaultBaseUrl());
        const std::optional<QString> noName;
        co_await api.login(identifier, password, noName, false);
        status = session->isSignedIn() ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sign-in failed: %s\n", error.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tesmo-bench-sign-in EMAIL PASSWORD\n");
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        signIn(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), status);
    });
    return app.exec();
}
