#include "host/system_tray.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPixmap>

namespace tesmo {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// A StatusNotifierItem watcher with a host behind it, as Qt asks before it
// serves one.
bool statusNotifierHostRegistered()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

SystemTray::SystemTray(QObject *parent)
    : Tray(parent), m_menu(std::make_unique<QMenu>()), m_xembed(std::make_unique<XEmbedTray>())
{
    // A panel that restarts takes its StatusNotifierItem watcher or host with
    // it. Any sender will do for the host signals: they only make the caller
    // ask isShown() again.
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_watcher = std::make_unique<QDBusServiceWatcher>(watcherService, bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            &SystemTray::onHostChanged);
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        bus.connect({}, watcherPath, watcherService, QLatin1String(signal), this,
                    SLOT(onHostChanged()));
    }
    connect(m_xembed.get(), &XEmbedTray::appeared, this, &SystemTray::onHostChanged);
}

SystemTray::~SystemTray()
{
    // The icon refers to the menu; let it go first.
    m_icon.reset();
}

bool SystemTray::setIcon(const QString &resourcePath)
{
    if (m_destroyed)
        return false;
    const QPixmap image(resourcePath);
    if (image.isNull())
        return false;
    m_image = QIcon(image);
    if (m_icon)
        m_icon->setIcon(m_image);
    else
        makeIcon();
    return true;
}

void SystemTray::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_icon)
        m_icon->setToolTip(text);
}

bool SystemTray::hostIsThere() const
{
    // Elsewhere Qt's only tray registers with a host whenever one comes.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    return (m_xembed && m_xembed->isPresent()) || statusNotifierHostRegistered();
}

void SystemTray::makeIcon()
{
    if (m_image.isNull() || m_icon || m_destroyed || !hostIsThere())
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &SystemTray::onActivated);
    m_icon->setIcon(m_image);
    m_icon->setToolTip(m_toolTip);
    m_icon->show();
    // Later: its own announcement may be what made the icon.
    if (m_xembed)
        m_xembed.release()->deleteLater();
}

void SystemTray::onHostChanged()
{
    makeIcon();
    Q_EMIT hostChanged();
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
    m_destroyed = true;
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
    // host that appears after an XEmbed tray does not count: it would not
    // show this icon.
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
