#pragma once

#include <QCoroTask>
#include <QUrl>

namespace tesmo {

// Opens an address outside the program; true when the system accepted it.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString &text) = 0;
};

// Opens `uri` in the application registered for its scheme (a browser for web
// addresses), never inside the program. False when the system did not take
// it; an address without a scheme is never handed on.
QCoro::Task<bool> openExternalUri(UrlOpener &opener, QUrl uri);

} // namespace tesmo
