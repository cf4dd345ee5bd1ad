#pragma once

#include "platform/tray.h"

#include <QDBusServiceWatcher>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace tesmo {

// The tray icon over QSystemTrayIcon (StatusNotifierItem or XEmbed on Linux).
// Without a tray host nothing is shown and nothing fails; isShown() says so.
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

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
};

} // namespace tesmo
