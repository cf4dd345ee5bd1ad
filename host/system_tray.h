#pragma once

#include "host/xembed_tray.h"
#include "platform/tray.h"

#include <QDBusServiceWatcher>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace tesmo {

// The tray icon over QSystemTrayIcon (StatusNotifierItem or XEmbed on Linux).
// Without a tray host nothing is shown and nothing fails; isShown() says so.
// On X11 Qt picks the kind of tray once, at its first icon, for the whole
// run: the icon is made only once a host of either kind is there, so that a
// panel that starts after the program still gets it.
class SystemTray : public Tray
{
    Q_OBJECT

public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    bool setIcon(const QString &resourcePath) override;
    void setToolTip(const QString &text) override;
    void setMenu(const QList<TrayMenuItem> &items) override;
    void popUpMenu() override;
    void destroy() override;
    bool isShown() const override;

    bool isVisible() const { return m_icon && m_icon->isVisible(); }
    QMenu *menu() const { return m_menu.get(); }

private Q_SLOTS:
    void onHostChanged();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    bool hostIsThere() const;
    // Makes and shows the icon once it is wanted (an image was set) and a
    // host can take it.
    void makeIcon();

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    // Heard only until the icon is made: from then on Qt's tray follows
    // XEmbed trays itself, and no X event needs to pass by us.
    std::unique_ptr<XEmbedTray> m_xembed;
    QIcon m_image;
    QString m_toolTip;
    bool m_destroyed = false;
};

} // namespace tesmo
