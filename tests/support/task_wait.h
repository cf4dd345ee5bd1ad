#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace tesmo::test {

// Runs a task to its end on a local event loop and rethrows what it threw.
// Tests only; QCoro::waitFor of 0.8 never returns from a task that throws.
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

// What a task ends with: its value, or the exception it threw.
template <typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};
template <typename T> Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    try {
        return {run(std::move(task)), {}};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

} // namespace tesmo::test
