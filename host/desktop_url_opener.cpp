#include "desktop_url_opener.h"

#include <QDesktopServices>

namespace tesmo {

bool DesktopUrlOpener::hasHandler(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    return m_handlers.isRegistered(scheme);
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
    co_return hasHandler(url) && QDesktopServices::openUrl(url);
}

} // namespace tesmo
