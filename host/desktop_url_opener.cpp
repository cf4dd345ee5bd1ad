#include "desktop_url_opener.h"

#include <QDesktopServices>

namespace tesmo {

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
    co_return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace tesmo
