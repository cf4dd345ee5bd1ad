#pragma once

#include "application.h"
#include "platform.h"

#include <QCoroTask>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace tesmo {

// The window options of the main window.
WindowOptions mainWindowOptions();

// Prepares and shows the window, sets up notifications, loads the session and
// puts the root view into the window. Throws StoreError when the session
// cannot be loaded. `serviceUrl` defaults to the build-time base URL.
QCoro::Task<std::unique_ptr<Application>> startUp(Platform &platform, QQmlEngine &engine,
                                                  QQuickWindow &window, QUrl serviceUrl = {});

} // namespace tesmo
