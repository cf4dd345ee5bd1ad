#include "app/desktop_window.h"

namespace tesmo {

void DesktopWindow::show(WindowManager &manager)
{
    if (manager.isMinimized())
        manager.restore();
    manager.show();
    manager.focus();
    // Called for a person: a tray icon, a link, a notification.
    Q_EMIT manager.used();
}

} // namespace tesmo
