/*
 * Tells when the item has really been on screen, not merely set visible. Once item and window are
 * both visible, the phase goes from Unseen to AwaitingFrame, to AwaitingSwap when a frame starts,
 * and to Presented when a frame is swapped; hiding either resets it.
 */
#include "ui/screen_presence.h"

#include <QQuickWindow>

namespace tesmo {

ScreenPresence::ScreenPresence(QQuickItem *parent) : QQuickItem(parent) {}

void ScreenPresence::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // Comes first, as followVisibility() reads the window set here.
    if (change == ItemSceneChange)
        watch(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        followVisibility();
}

void ScreenPresence::watch(QQuickWindow *window)
{
    if (m_window)
        m_window->disconnect(this);
    m_window = window;
    if (!window)
        return;
    connect(window, &QWindow::visibleChanged, this, &ScreenPresence::followVisibility);
    // Emitted on the GUI thread just before the scene is synchronised for a frame.
    connect(window, &QQuickWindow::afterAnimating, this, [this] {
        // A swap still arriving from an earlier frame finds AwaitingFrame and does not count.
        if (m_phase == Phase::AwaitingFrame)
            setPhase(Phase::AwaitingSwap);
    });
    // The render thread may present the frame: queued, back on this thread.
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (m_phase == Phase::AwaitingSwap)
                setPhase(Phase::Presented);
        },
        Qt::QueuedConnection);
}

void ScreenPresence::followVisibility()
{
    const bool visible = isVisible() && m_window && m_window->isVisible();
    if (!visible) {
        setPhase(Phase::Unseen);
    } else if (m_phase == Phase::Unseen) {
        setPhase(Phase::AwaitingFrame);
        // An idle window draws nothing by itself, and the phase would stay at AwaitingFrame.
        m_window->update();
    }
}

void ScreenPresence::setPhase(Phase phase)
{
    const bool was = isPresented();
    m_phase = phase;
    if (was != isPresented())
        Q_EMIT presentedChanged();
}

} // namespace tesmo
