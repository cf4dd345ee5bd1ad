/*
 * Parses incoming text strictly into URLs and passes each to the current handler, queueing them
 * only until the first subscription.
 */
#include "platform/link_receiver.h"

namespace tesmo {

void LinkReceiver::deliver(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return;
    // Once anyone has subscribed, a link arriving while no handler is set is dropped, not queued.
    if (m_handler)
        m_handler(url);
    else if (!m_subscribedOnce)
        m_kept.append(url);
}

bool LinkReceiver::subscribe(std::function<void(const QUrl &)> handler)
{
    if (m_handler)
        return false;
    m_handler = std::move(handler);
    if (!m_subscribedOnce) {
        m_subscribedOnce = true;
        const auto kept = std::exchange(m_kept, {});
        for (const QUrl &url : kept) {
            // Rechecked for each link because a handler may unsubscribe during the replay.
            if (m_handler)
                m_handler(url);
        }
    }
    return true;
}

void LinkReceiver::unsubscribe()
{
    m_handler = nullptr;
}

} // namespace tesmo
