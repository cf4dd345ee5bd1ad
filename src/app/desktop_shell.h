#pragma once

#include "platform/tray.h"
#include "platform/window_manager.h"

#include <QObject>

namespace tesmo {

// Keeps the program alive in the tray: while the tray icon is shown, closing
// the window hides it and only the tray menu's "退出" ends the program.
// Without a tray host, closing the window quits.
class DesktopShell : public QObject
{
    Q_OBJECT

public:
    static inline const QString trayIconPath = QStringLiteral(":/Tesmo/tray_icon_macos.png");
    static inline const QString showKey = QStringLiteral("show");
    static inline const QString exitKey = QStringLiteral("exit");

    DesktopShell(WindowManager &window, Tray &tray, QObject *parent = nullptr);
    ~DesktopShell() override;

    // Listens to the window and the tray, then installs the tray.
    void start();
    bool isExiting() const { return m_exiting; }

    // Removes the tray icon, lifts close prevention and destroys the window.
    void exitApplication();

private:
    void initializeTray();
    void onCloseRequested();
    void onTrayPressed(Tray::Button button);
    void onMenuItemClicked(const QString &key);

    WindowManager &m_window;
    Tray &m_tray;
    bool m_exiting = false;
};

} // namespace tesmo
