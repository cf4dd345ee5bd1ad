#include "approval/return_to_application.h"

#include "platform/url_opener.h"

namespace tesmo {

QCoro::Task<bool> returnToApplication(UrlOpener &opener, QUrl address,
                                      std::function<void()> onFinished)
{
    bool opened = false;
    try {
        opened = co_await openExternalUri(opener, address);
    } catch (...) {
        // The page offers the address for copying instead.
        opened = false;
    }
    if (opened && onFinished)
        onFinished();
    co_return opened;
}

} // namespace tesmo
