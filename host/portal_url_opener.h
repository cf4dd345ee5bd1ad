#pragma once

#include "platform/url_opener.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>

namespace tesmo {

// Opens addresses through the desktop portal when one is on the session bus
// (running or startable), with the user's rights and the desktop's choice of
// application; without one, or when it fails to take or carry out the
// request, through `fallback`. A choice the user cancelled stays cancelled.
class PortalUrlOpener : public QObject, public UrlOpener
{
    Q_OBJECT

public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

    explicit PortalUrlOpener(UrlOpener &fallback,
                             QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject *parent = nullptr);

    QCoro::Task<bool> open(QUrl url) override;

    // The portal may ask the user which application to use; an answer this
    // late counts as not opened.
    static constexpr std::chrono::seconds answerWait{120};

private:
    QCoro::Task<bool> portalIsThere();
    QCoro::Task<std::optional<bool>> openThroughPortal(const QUrl &url);

    UrlOpener &m_fallback;
    QDBusConnection m_bus;
};

} // namespace tesmo
