#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QQmlEngine;
class QQuickWindow;

namespace tesmo {

class LazyQuickWindow;

// Keeps a hidden window light: its scene graph and graphics context go with
// the window, and once the views made for drawing are gone (RootView drops
// the page's view while hidden) the caches and the freed heap are given back.
// Showing the window builds them again. A window not made yet holds nothing to
// release but what start-up left.
class HiddenWindowRelease : public QObject
{
    Q_OBJECT

public:
    HiddenWindowRelease(LazyQuickWindow &window, QQmlEngine &engine, QObject *parent = nullptr);
    ~HiddenWindowRelease() override;

    // Gives back what drawing alone holds; done by itself a moment after
    // the window hides.
    void release();

Q_SIGNALS:
    void released();

private:
    void adopt(QQuickWindow &window);
    void onVisibleChanged(bool visible);

    QPointer<QQuickWindow> m_window;
    QPointer<QQmlEngine> m_engine;
    QTimer m_settle;
};

} // namespace tesmo
