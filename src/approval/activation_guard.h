#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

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
    static constexpr std::chrono::milliseconds defaultDelay{1000};

    explicit ActivationGuard(QObject *parent = nullptr);

    // Counted from the last actionsShown(); tests shorten or stretch it.
    void setDelay(std::chrono::milliseconds delay);
    // The actions appeared just now: closed for the delay from here.
    void actionsShown();
    bool isOpen() const { return m_open; }

Q_SIGNALS:
    void openChanged();

private:
    void update();

    std::chrono::milliseconds m_delay = defaultDelay;
    QElapsedTimer m_shown;
    QTimer m_timer;
    bool m_open = false;
};

} // namespace tesmo
