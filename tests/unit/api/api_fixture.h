#pragma once

#include "api/api_client.h"
#include "manual_timers.h"
#include "memory_stores.h"
#include "session/session.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QCoroTask>
#include <QTest>
#include <QTimer>

#include <exception>
#include <memory>

namespace tesmo::test {

// A session in memory, a scripted server on loopback and a client between them.
// The timers of the session and the client (the refresh's pauses before it
// asks again) run only when the test fires them.
struct ApiFixture
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    ManualTimers timers;
    std::unique_ptr<Session> session;
    TestHttpServer server;
    std::unique_ptr<ApiClient> client;

    explicit ApiFixture(std::optional<QString> accessToken = QStringLiteral("a1"),
                        std::optional<QString> refreshToken = QStringLiteral("r1"),
                        ApiClientOptions options = {})
    {
        session = std::make_unique<Session>(store, preferences, Clock::system(), timers,
                                            accessToken, refreshToken);
        if (!server.listen())
            qFatal("test server cannot listen");
        client = std::make_unique<ApiClient>(*session, timers, server.baseUrl(), options);
        QObject::connect(&pauseEnder, &QTimer::timeout, [this] {
            for (ManualTimers::Timer *timer : timers.active()) {
                ended << timer->delay();
                timer->fire();
            }
        });
    }

    // From now on every pause ends as soon as it begins, as if its time had
    // come; `ended` lists their lengths.
    void endPausesAtOnce() { pauseEnder.start(1); }
    QTimer pauseEnder;
    QList<std::chrono::milliseconds> ended;
};

inline QString kindOf(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &) {
        return QStringLiteral("ApiException");
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const NetworkError &) {
        return QStringLiteral("NetworkError");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Message and status of an ApiException; fails the test for anything else.
inline std::optional<ApiException> apiException(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &caught) {
        return caught;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace tesmo::test
