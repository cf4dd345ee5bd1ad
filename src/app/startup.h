#pragma once

#include "app/application.h"
#include "app/lazy_quick_window.h"
#include "platform/platform.h"

#include <QCoroTask>
#include <QQmlEngine>
#include <QUrl>

#include <memory>

namespace tesmo {

// Whether start-up shows the window: in the background it stays hidden, but
// only while a tray host shows the icon; without one nothing could bring it back.
enum class WindowStart
{
    Shown,
    Background
};

// The window options of the main window.
WindowOptions mainWindowOptions();

// Prepares and shows the window, sets up notifications, loads the session and
// puts the root view into the window, or, started in the background, into the
// window once something makes it. Throws StoreError when the session
// cannot be loaded. `serviceUrl` defaults to the build-time base URL.
QCoro::Task<std::unique_ptr<Application>> startUp(Platform &platform, QQmlEngine &engine,
                                                  LazyQuickWindow &window, QUrl serviceUrl = {},
                                                  WindowStart start = WindowStart::Shown);

} // namespace tesmo
