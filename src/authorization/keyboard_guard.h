#pragma once

#include <QElapsedTimer>

#include <chrono>

namespace tesmo {

// Keys typed elsewhere must not approve a page that a link just raised: the
// keyboard counts only once the page's actions have been shown for a while.
// A pointer or the accessibility action always counts.
class KeyboardGuard
{
public:
    static constexpr std::chrono::milliseconds defaultDelay{1000};

    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // The actions appeared just now.
    void actionsShown() { m_shown.start(); }
    bool accepts() const
    {
        return m_shown.isValid() && std::chrono::milliseconds(m_shown.elapsed()) >= m_delay;
    }

private:
    std::chrono::milliseconds m_delay = defaultDelay;
    QElapsedTimer m_shown;
};

} // namespace tesmo
