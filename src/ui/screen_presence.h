#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// Whether its parent has been seen: true from the first frame presented with
// the parent visible in a shown window, false again as soon as it is hidden
// or its window is. A view that was just made is not seen yet.
class ScreenPresence : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool presented READ isPresented NOTIFY presentedChanged)

public:
    explicit ScreenPresence(QQuickItem *parent = nullptr);

    bool isPresented() const { return m_phase == Phase::Presented; }

Q_SIGNALS:
    void presentedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    enum class Phase
    {
        Unseen,
        // Visible: waiting for the next frame that is synchronised with it.
        AwaitingFrame,
        // That frame is being drawn: waiting for it to be presented.
        AwaitingSwap,
        Presented
    };

    void watch(QQuickWindow *window);
    // Follows a change of visibility (of the item or of its window).
    void followVisibility();
    void setPhase(Phase phase);

    QPointer<QQuickWindow> m_window;
    Phase m_phase = Phase::Unseen;
};

} // namespace tesmo
