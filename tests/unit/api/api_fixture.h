#pragma once

#include "api/api_client.h"
#include "memory_stores.h"
#include "session/session.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QCoroTask>
#include <QTest>

#include <exception>
#include <memory>

namespace tesmo::test {

// A session in memory, a scripted server on loopback and a client between them.
struct ApiFixture
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    std::unique_ptr<Session> session;
    TestHttpServer server;
    std::unique_ptr<ApiClient> client;

    explicit ApiFixture(std::optional<QString> accessToken = QStringLiteral("a1"),
                        std::optional<QString> refreshToken = QStringLiteral("r1"),
                        ApiClientOptions options = {})
    {
        session = std::make_unique<Session>(store, preferences, accessToken, refreshToken);
        if (!server.listen())
            qFatal("test server cannot listen");
        client = std::make_unique<ApiClient>(*session, server.baseUrl(), options);
    }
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
