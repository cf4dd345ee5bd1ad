#pragma once

#include "platform/window_manager.h"

namespace tesmo {

// The main window as links, notifications and the tray move it.
class DesktopWindow
{
public:
    // Restores the window if minimised, shows it and gives it the focus.
    static void show(WindowManager &manager);
};

} // namespace tesmo
