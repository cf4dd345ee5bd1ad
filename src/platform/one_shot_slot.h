#pragma once

#include "platform/waiting_coroutine.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tesmo {

// A value given once, awaited by any number of coroutines: `co_await slot`
// (or a wait() taken earlier) yields it, or nothing when the slot is
// destroyed unfilled. Resumes from the event loop (see WaitingCoroutine).
template <typename T> class OneShotSlot
{
    struct Waiter : WaitingCoroutine
    {
        bool settled = false;
        std::optional<T> value;
    };

public:
    OneShotSlot() = default;
    OneShotSlot(const OneShotSlot &) = delete;
    OneShotSlot &operator=(const OneShotSlot &) = delete;
    ~OneShotSlot()
    {
        for (const std::shared_ptr<Waiter> &waiter : std::exchange(m_waiters, {}))
            settle(waiter, std::nullopt);
    }

    bool isFilled() const { return m_value.has_value(); }

    // Only the first value counts.
    void fill(T value)
    {
        if (m_value)
            return;
        m_value = std::move(value);
        for (const std::shared_ptr<Waiter> &waiter : std::exchange(m_waiters, {}))
            settle(waiter, m_value);
    }

    // Waits from the moment it is made, so it may be made before whatever
    // fills the slot starts, and awaited after the slot is gone.
    class Awaiter
    {
    public:
        explicit Awaiter(OneShotSlot &slot) : m_waiter(std::make_shared<Waiter>())
        {
            if (slot.m_value) {
                m_waiter->settled = true;
                m_waiter->value = slot.m_value;
                return;
            }
            std::erase_if(slot.m_waiters, [](const auto &waiter) { return waiter->isAbandoned(); });
            slot.m_waiters.push_back(m_waiter);
        }
        // Movable, as QCoro's tasks take what they await.
        Awaiter(Awaiter &&other) noexcept = default;
        Awaiter &operator=(Awaiter &&) = delete;
        ~Awaiter()
        {
            if (m_waiter) // not moved from
                m_waiter->abandon();
        }

        bool await_ready() const noexcept { return m_waiter->settled; }
        void await_suspend(std::coroutine_handle<> handle) { m_waiter->suspend(handle); }
        std::optional<T> await_resume() { return std::move(m_waiter->value); }

    private:
        std::shared_ptr<Waiter> m_waiter;
    };

    Awaiter wait() { return Awaiter(*this); }
    Awaiter operator co_await() { return Awaiter(*this); }

private:
    static void settle(const std::shared_ptr<Waiter> &waiter, std::optional<T> value)
    {
        waiter->settled = true;
        waiter->value = std::move(value);
        WaitingCoroutine::resumeLater(waiter);
    }

    std::optional<T> m_value;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace tesmo
