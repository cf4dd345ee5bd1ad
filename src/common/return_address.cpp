#include "common/return_address.h"

#include <QStringList>

namespace tesmo::returnaddress {

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    return -1;
}

bool mayContainDotSegments(QStringView path)
{
    return path == QLatin1String(".") || path == QLatin1String("..") ||
           path.startsWith(QLatin1String("./")) || path.startsWith(QLatin1String("../")) ||
           path.contains(QLatin1String("/./")) || path.contains(QLatin1String("/../")) ||
           path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/.."));
}

// RFC 3986 remove_dot_segments. QUrl::NormalizePathSegments in Qt 6.4 leaves
// empty segments behind ("/a/./b/../c" becomes "/a//c"), so it is not used.
QString removeDotSegments(const QString &path)
{
    if (!mayContainDotSegments(path))
        return path;
    QStringList output;
    bool appendSlash = false;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        appendSlash = false;
        if (segment == QLatin1String("..")) {
            if (!output.isEmpty()) {
                output.removeLast();
                if (output.isEmpty())
                    output.append(QString());
            }
            appendSlash = true;
        } else if (segment == QLatin1String(".")) {
            appendSlash = true;
        } else {
            output.append(segment);
        }
    }
    if (appendSlash)
        output.append(QString());
    return output.join(QLatin1Char('/'));
}

} // namespace

// QUrl already lowers scheme and host and normalises escapes; default ports
// and dot segments are done here.
QUrl normalised(QUrl url)
{
    if (url.port() != -1 && url.port() == defaultPort(url.scheme()))
        url.setPort(-1);
    QString path = removeDotSegments(url.path(QUrl::FullyEncoded));
    // Without an authority a path may not start with "//", or it would be read
    // back as one; "/." keeps the same path.
    if (url.authority().isEmpty() && path.startsWith(QLatin1String("//")))
        path.prepend(QLatin1String("/."));
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

std::optional<QString> normalText(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    const QUrl normal = normalised(url);
    if (!normal.isValid())
        return std::nullopt;
    return normal.toString(QUrl::FullyEncoded);
}

} // namespace tesmo::returnaddress
