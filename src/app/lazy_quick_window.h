#pragma once

#include <QObject>
#include <QQuickWindow>

#include <memory>

namespace tesmo {

// The main window, made the first time it is needed. Making a Qt Quick window
// sets up its render loop, which loads the graphics driver (with a software
// OpenGL driver, some 60 MiB of compiler); a program started in the tray
// makes it only when the window first shows.
class LazyQuickWindow : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~LazyQuickWindow() override;

    // Null until made.
    QQuickWindow *get() const { return m_window.get(); }
    QQuickWindow &make();

    // Calls `use` with the window: now if it is made, else when it is, unless
    // `context` has gone by then.
    template <typename Use> void whenMade(const QObject *context, Use use)
    {
        if (m_window)
            use(*m_window);
        else
            connect(this, &LazyQuickWindow::made, context, std::move(use));
    }

Q_SIGNALS:
    void made(QQuickWindow &window);

private:
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace tesmo
