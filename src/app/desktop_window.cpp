#include "desktop_window.h"

namespace tesmo {

void DesktopWindow::show(WindowManager &manager)
{
    if (manager.isMinimized())
        manager.restore();
    manager.show();
    manager.focus();
}

void DesktopWindow::hide(WindowManager &manager)
{
    manager.hide();
}

} // namespace tesmo
