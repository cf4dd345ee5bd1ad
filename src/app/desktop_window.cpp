#include "desktop_window.h"

#include <QPointer>

namespace tesmo {

namespace {
QPointer<WindowManager> &registered()
{
    static QPointer<WindowManager> manager;
    return manager;
}
} // namespace

void DesktopWindow::setWindowManager(WindowManager *manager)
{
    registered() = manager;
}

WindowManager *DesktopWindow::windowManager()
{
    return registered();
}

void DesktopWindow::show()
{
    if (WindowManager *manager = registered())
        show(*manager);
}

void DesktopWindow::show(WindowManager &manager)
{
    if (manager.isMinimized())
        manager.restore();
    manager.show();
    manager.focus();
}

void DesktopWindow::hide()
{
    if (WindowManager *manager = registered())
        hide(*manager);
}

void DesktopWindow::hide(WindowManager &manager)
{
    manager.hide();
}

} // namespace tesmo
