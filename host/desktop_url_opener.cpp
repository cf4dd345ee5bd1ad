#include "host/desktop_url_opener.h"

#include <QProcess>
#include <QStandardPaths>

namespace tesmo {

namespace {

bool isWebAddress(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The browsers the desktop's opener itself falls back to.
QString namedBrowser()
{
    const QString variable = qEnvironmentVariable("BROWSER").section(u':', 0, 0).trimmed();
    if (!variable.isEmpty())
        return variable;
    for (const QString &name : {QStringLiteral("x-www-browser"), QStringLiteral("www-browser")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

} // namespace

bool DesktopUrlOpener::hasHandler(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (m_handlers.isRegistered(scheme))
        return true;
    // Web addresses also reach a browser named the ways the desktop's opener
    // falls back to: $BROWSER, or the system's x-www-browser / www-browser.
    return isWebAddress(scheme) && !namedBrowser().isEmpty();
}

bool DesktopUrlOpener::openNow(const QUrl &url) const
{
    if (!hasHandler(url))
        return false;
    const QString address = url.toString(QUrl::FullyEncoded);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        return QProcess::startDetached(opener, {address});
    const QString browser = isWebAddress(url.scheme().toLower()) ? namedBrowser() : QString();
    return !browser.isEmpty() && QProcess::startDetached(browser, {address});
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
    co_return openNow(url);
}

} // namespace tesmo
