#pragma once

#include "platform/waiting_coroutine.h"

#include <coroutine>
#include <memory>

namespace tesmo {

// One turn, taken by coroutines in the order they ask: `co_await take()`
// yields a Guard that holds the turn until it goes (an exception included),
// or an empty one when the FifoTurn is destroyed first. Resumes from the
// event loop (see WaitingCoroutine).
class FifoTurn
{
    struct State;
    struct Waiter;

public:
    FifoTurn();
    FifoTurn(const FifoTurn &) = delete;
    FifoTurn &operator=(const FifoTurn &) = delete;
    ~FifoTurn();

    class Guard
    {
    public:
        Guard() = default;
        Guard(Guard &&other) noexcept = default;
        Guard &operator=(Guard &&other) noexcept;
        ~Guard() { release(); }

        // False: the FifoTurn was gone before this turn came.
        explicit operator bool() const { return !m_state.expired(); }
        // Passes the turn to the next in line.
        void release();

    private:
        friend class FifoTurn;
        explicit Guard(std::weak_ptr<State> state) : m_state(std::move(state)) {}
        std::weak_ptr<State> m_state;
    };

    class Awaiter
    {
    public:
        // Movable, as QCoro's tasks take what they await.
        Awaiter(Awaiter &&other) noexcept = default;
        Awaiter &operator=(Awaiter &&) = delete;
        ~Awaiter();

        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        Guard await_resume();

    private:
        friend class FifoTurn;
        explicit Awaiter(const std::shared_ptr<State> &state);
        std::weak_ptr<State> m_state;
        std::shared_ptr<Waiter> m_waiter;
    };

    // In line from the moment it is made.
    Awaiter take() { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tesmo
