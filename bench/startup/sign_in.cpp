// Signs the demo account in the way the program does, so that the next
// start of the benchmark program is a signed-in one; or signs out.
// usage: tesmo-bench-sign-in EMAIL PASSWORD | tesmo-bench-sign-in --out
#include "api/api_client.h"
#include "host/host_application.h"
#include "host/secure_credential_store.h"
#include "host/settings_preference_store.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Without an identifier: signs out.
QCoro::Task<> signIn(QString identifier, QString password, int &status)
{
    // Both stores are declared outside the try block, so they outlive the session loaded from
    // them.
    tesmo::SecureCredentialStore credentials;
    tesmo::SettingsPreferenceStore preferences;
    try {
        auto session = co_await tesmo::Session::load(
            credentials, preferences, tesmo::Clock::system(), tesmo::Timers::system());
        if (identifier.isEmpty()) {
            co_await session->clear();
            // The session's state afterwards decides, not the mere return of clear(): still signed
            // in counts as failure, the reverse of the login branch.
            status = session->isSignedIn() ? 1 : 0;
        } else {
            tesmo::ApiClient api(*session, tesmo::Timers::system(),
                                 tesmo::ApiClient::defaultBaseUrl());
            const std::optional<QString> noName;
            co_await api.login(identifier, password, noName, tesmo::ApiClient::Login::SignIn);
            status = session->isSignedIn() ? 0 : 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sign-in failed: %s\n", error.what());
        status = 1;
    }
    // Success and caught exceptions both end here; this ends exec() in main, which returns the
    // status.
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QCoreApplication app(argc, argv);
    const bool out = argc == 2 && std::strcmp(argv[1], "--out") == 0;
    // A lone argument other than --out gives argc 2 and ends here with 2, apart from the 1 of a
    // failed attempt.
    if (argc != 3 && !out) {
        std::fprintf(stderr,
                     "usage: tesmo-bench-sign-in EMAIL PASSWORD | tesmo-bench-sign-in --out\n");
        return 2;
    }
    // The coroutine keeps a reference to this past the timer's callback; it lives until exec()
    // returns.
    int status = 1;
    // Started from inside the event loop, because QCoreApplication::exit() does nothing before
    // exec() runs: a coroutine finishing without suspending would otherwise leave the program
    // running.
    QTimer::singleShot(0, &app, [&] {
        if (out)
            signIn({}, {}, status);
        else
            signIn(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), status);
    });
    return app.exec();
}
