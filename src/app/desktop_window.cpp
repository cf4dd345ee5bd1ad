#include "app/desktop_window.h"

namespace tesmo {

void DesktopWindow::show(WindowManager &manager)
{
    if (manager.isMinimized())
        manager.restore();
    manager.show();
    manager.focus();
}

} // namespace tesmo
