#pragma once

#include "api_client.h"
#include "memory_stores.h"
#include "session.h"
#include "test_http_server.h"

#include <QCoroTask>
#include <QEventLoop>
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
                        std::optional<QString> refreshToken = QStringLiteral("r1"))
    {
        session = std::make_unique<Session>(store, preferences, accessToken, refreshToken);
        if (!server.listen())
            qFatal("test server cannot listen");
        client = std::make_unique<ApiClient>(*session, server.baseUrl());
    }
};

// Runs a task to its end and rethrows what it threw (tests only: this spins a
// local event loop; QCoro::waitFor of 0.8 never returns from a throwing task).
template <typename T> T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The exception a task ends with, or none.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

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
