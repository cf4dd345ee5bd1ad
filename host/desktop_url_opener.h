#pragma once

#include "url_opener.h"

namespace tesmo {

// Hands addresses to the desktop's default handler (xdg-open and friends).
class DesktopUrlOpener : public UrlOpener
{
public:
    QCoro::Task<bool> open(QUrl url) override;
};

} // namespace tesmo
