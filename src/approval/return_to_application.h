#pragma once

#include <QCoroTask>
#include <QUrl>

#include <functional>

namespace tesmo {

class UrlOpener;

// Hands the user's answer back to the application: opens `address` outside
// the program and, when the system took it, calls `onFinished`. True when it
// opened. Takes nothing from the page, so a page replaced while the service
// was answering still delivers the code issued for the user's approval.
QCoro::Task<bool> returnToApplication(UrlOpener &opener, QUrl address,
                                      std::function<void()> onFinished);

} // namespace tesmo
