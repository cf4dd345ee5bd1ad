/*
 * Turns away invalid or scheme-less addresses before awaiting the opener's answer about the rest.
 */
#include "platform/url_opener.h"

namespace tesmo {

QCoro::Task<bool> openExternalUri(UrlOpener &opener, QUrl uri)
{
    if (!uri.isValid() || uri.isRelative())
        co_return false;
    const bool opened = co_await opener.open(uri);
    co_return opened;
}

} // namespace tesmo
