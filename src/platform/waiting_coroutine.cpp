/*
 * Resumes a suspended coroutine through a zero-delay timer, at most once, and not at all if it was
 * abandoned meanwhile.
 */
#include "platform/waiting_coroutine.h"

#include <QTimer>

#include <utility>

namespace tesmo {

void WaitingCoroutine::resumeLater(const std::shared_ptr<WaitingCoroutine> &waiter)
{
    if (!waiter->m_handle)
        return;
    QTimer::singleShot(0, [waiter] {
        if (const std::coroutine_handle<> handle = std::exchange(waiter->m_handle, {}))
            handle.resume();
    });
}

} // namespace tesmo
