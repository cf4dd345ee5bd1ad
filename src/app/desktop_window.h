#pragma once

#include "window_manager.h"

namespace tesmo {

// The main window, for whoever needs to bring it forward (links, notifications,
// the tray). Start-up registers the platform's window manager.
class DesktopWindow
{
public:
    static void setWindowManager(WindowManager *manager);
    static WindowManager *windowManager();

    // Restores the window if minimised, shows it and gives it the focus.
    static void show();
    static void show(WindowManager &manager);
    // Hides the window; the program keeps running.
    static void hide();
    static void hide(WindowManager &manager);
};

} // namespace tesmo
