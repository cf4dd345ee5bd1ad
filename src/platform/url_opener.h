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

} // namespace tesmo
