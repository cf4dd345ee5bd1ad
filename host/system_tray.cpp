#include "host/system_tray.h"

#include <QCursor>
#include <QDBusConnection>
#include <QPixmap>

namespace tesmo {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

SystemTray::SystemTray(QObject *parent)
    : Tray(parent), m_menu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &SystemTray::onActivated);

    // A panel that restarts takes its StatusNotifierItem watcher or host with
    // it. Any sender will do for the host signals: they only make the caller
    // ask isShown() again.
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_watcher = std::make_unique<QDBusServiceWatcher>(watcherService, bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            &SystemTray::hostChanged);
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        bus.connect({}, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                    QLatin1String(signal), this, SIGNAL(hostChanged()));
    }
}

SystemTray::~SystemTray()
{
    // The icon refers to the menu; let it go first.
    m_icon.reset();
}

bool SystemTray::setIcon(const QString &resourcePath)
{
    if (!m_icon)
        return false;
    const QPixmap image(resourcePath);
    if (image.isNull())
        return false;
    m_icon->setIcon(QIcon(image));
    m_icon->show();
    return true;
}

void SystemTray::setToolTip(const QString &text)
{
    if (m_icon)
        m_icon->setToolTip(text);
}

void SystemTray::setMenu(const QList<TrayMenuItem> &items)
{
    m_menu->clear();
    for (const TrayMenuItem &item : items) {
        if (item.isSeparator()) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        const QString key = item.key;
        connect(action, &QAction::triggered, this, [this, key] { Q_EMIT menuItemClicked(key); });
    }
}

void SystemTray::popUpMenu()
{
    // On XEmbed trays Qt pops the menu up itself on a right click, before it
    // reports the click; a second popup would stack a second menu.
    if (!m_menu->isVisible() && !m_menu->isEmpty())
        m_menu->popup(QCursor::pos());
}

void SystemTray::destroy()
{
    if (!m_icon)
        return;
    m_icon->hide();
    m_icon.reset();
    m_menu->close();
}

bool SystemTray::isShown() const
{
    // Asks the bus and the X server each time: a StatusNotifierItem host
    // (through its watcher) or an XEmbed tray may have come or gone. Qt keeps
    // the kind of tray it chose at the first icon, so a StatusNotifierItem
    // host that appears later does not count: it would not show this icon.
    return isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        Q_EMIT pressed(Button::Primary);
        break;
    case QSystemTrayIcon::Context:
        Q_EMIT pressed(Button::Secondary);
        break;
    default:
        break;
    }
}

} // namespace tesmo
