#include "host/desktop_url_opener.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace tesmo {

bool DesktopUrlOpener::hasHandler(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (m_handlers.isRegistered(scheme))
        return true;
    // Web addresses also reach a browser named the ways the desktop's opener
    // falls back to: $BROWSER, or the system's x-www-browser / www-browser.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return !qEnvironmentVariableIsEmpty("BROWSER") ||
               !QStandardPaths::findExecutable(QStringLiteral("x-www-browser")).isEmpty() ||
               !QStandardPaths::findExecutable(QStringLiteral("www-browser")).isEmpty();
    }
    return false;
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
    co_return hasHandler(url) && QDesktopServices::openUrl(url);
}

} // namespace tesmo
