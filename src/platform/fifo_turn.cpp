#include "platform/fifo_turn.h"

#include <deque>
#include <utility>

namespace tesmo {

struct FifoTurn::Waiter : WaitingCoroutine
{
    bool settled = false;
    bool granted = false;
    bool handedOver = false; // its Guard exists
};

struct FifoTurn::State
{
    bool held = false;
    std::deque<std::shared_ptr<Waiter>> line;

    void pass()
    {
        if (line.empty()) {
            held = false;
            return;
        }
        const std::shared_ptr<Waiter> next = line.front();
        line.pop_front();
        next->settled = true;
        next->granted = true;
        WaitingCoroutine::resumeLater(next);
    }
};

FifoTurn::FifoTurn() : m_state(std::make_shared<State>()) {}

FifoTurn::~FifoTurn()
{
    // Guards and awaiters hold the state weakly: from here on none of them
    // can pass the turn or get it.
    const std::deque<std::shared_ptr<Waiter>> line = std::exchange(m_state->line, {});
    m_state.reset();
    for (const std::shared_ptr<Waiter> &waiter : line) {
        waiter->settled = true;
        WaitingCoroutine::resumeLater(waiter);
    }
}

FifoTurn::Guard &FifoTurn::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, {});
    }
    return *this;
}

void FifoTurn::Guard::release()
{
    if (const std::shared_ptr<State> state = std::exchange(m_state, {}).lock())
        state->pass();
}

FifoTurn::Awaiter::Awaiter(const std::shared_ptr<State> &state)
    : m_state(state), m_waiter(std::make_shared<Waiter>())
{
    if (!state->held) {
        state->held = true;
        m_waiter->settled = true;
        m_waiter->granted = true;
        return;
    }
    state->line.push_back(m_waiter);
}

FifoTurn::Awaiter::~Awaiter()
{
    if (!m_waiter) // moved from
        return;
    m_waiter->abandon();
    if (m_waiter->handedOver)
        return;
    const std::shared_ptr<State> state = m_state.lock();
    if (!state)
        return;
    // Its frame goes before its turn became a Guard: the turn moves on, or
    // its place in line is given up.
    if (m_waiter->granted)
        state->pass();
    else
        std::erase(state->line, m_waiter);
}

bool FifoTurn::Awaiter::await_ready() const noexcept
{
    return m_waiter->settled;
}

void FifoTurn::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_waiter->suspend(handle);
}

FifoTurn::Guard FifoTurn::Awaiter::await_resume()
{
    m_waiter->handedOver = true;
    if (!m_waiter->granted)
        return Guard();
    return Guard(m_state);
}

} // namespace tesmo
