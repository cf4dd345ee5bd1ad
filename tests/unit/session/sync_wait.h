/*
 * Lets synchronous test code wait for a coroutine. A driver coroutine awaits the task, stores its
 * value or exception in variables owned by the waiting function, then sets a flag and quits the
 * nested event loop.
 */
#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace tesmo::test {

namespace detail {

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T> *result, std::exception_ptr *error,
                    bool *done, QEventLoop *loop)
{
    try {
        // The optional is filled in place, so T needs no default constructor.
        result->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<> drive(QCoro::Task<> task, std::exception_ptr *error, bool *done,
                           QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

} // namespace detail

// Runs a task to its end on a nested event loop and rethrows what it threw;
// QCoro::waitFor never returns from a task that throws.
template <typename T> T syncWait(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto driver = detail::drive(std::move(task), &error, &done, &loop);
        // A task that never suspends has finished by now, and its quit() came before the loop
        // started. Calling exec() then would wait forever.
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto driver = detail::drive(std::move(task), &result, &error, &done, &loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace tesmo::test
