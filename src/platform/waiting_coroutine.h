#pragma once

#include <coroutine>
#include <memory>

namespace tesmo {

// A coroutine suspended on a OneShotSlot or a FifoTurn, shared by its awaiter
// and whoever resumes it, so that neither outliving the other matters.
//
// The one rule of both: a waiter is resumed from the event loop, never inside
// the call that fills, passes or destroys what it waits on.
class WaitingCoroutine
{
public:
    void suspend(std::coroutine_handle<> handle) { m_handle = handle; }
    // The awaiter goes with its frame: nothing may resume it any more.
    void abandon()
    {
        m_handle = {};
        m_abandoned = true;
    }
    bool isAbandoned() const { return m_abandoned; }

    // On a later turn of the event loop, unless its frame is gone by then;
    // a waiter that has not suspended yet finds its outcome when it awaits.
    static void resumeLater(const std::shared_ptr<WaitingCoroutine> &waiter);

private:
    std::coroutine_handle<> m_handle;
    bool m_abandoned = false;
};

} // namespace tesmo
