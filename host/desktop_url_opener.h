#pragma once

#include "host/scheme_handlers.h"
#include "platform/url_opener.h"

namespace tesmo {

// Hands addresses to the desktop (xdg-open, or for web addresses a named
// browser), but only when the MIME database names an application for the
// scheme (for web addresses: or a browser is named otherwise), because the
// desktop's opener reports success whether or not something handles the link.
// It starts a program: inside the sandbox only the opener process can.
class DesktopUrlOpener : public UrlOpener
{
public:
    DesktopUrlOpener() = default;
    explicit DesktopUrlOpener(SchemeHandlers handlers) : m_handlers(std::move(handlers)) {}

    QCoro::Task<bool> open(QUrl url) override;
    // The same, at once; it needs no event loop.
    bool openNow(const QUrl &url) const;

    // Whether open() would pass the address on to the desktop.
    bool hasHandler(const QUrl &url) const;

private:
    SchemeHandlers m_handlers;
};

} // namespace tesmo
