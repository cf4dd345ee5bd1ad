#pragma once

#include "platform/timers.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace tesmo {

// A page that a link raised must not be approved by an action aimed at
// something else: keys typed into another window, the second click of a
// "double-click here" lure, a click meant for the page this one just
// replaced. The actions count only once they have been shown for a while,
// however they are activated.
class ActivationGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds delay{1000};

    explicit ActivationGuard(const Timers &timers, QObject *parent = nullptr);

    // The actions appeared just now: closed for the delay from here.
    void actionsShown();
    // The actions are not on screen (the view was hidden or made again):
    // closed until they are shown.
    void actionsHidden();
    bool isOpen() const { return m_open; }

Q_SIGNALS:
    void openChanged();

private:
    void setOpen(bool open);

    std::unique_ptr<OneShotTimer> m_timer;
    bool m_open = false;
};

} // namespace tesmo
