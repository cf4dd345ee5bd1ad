#pragma once

#include "platform/timers.h"
#include "platform/tray.h"
#include "platform/window_manager.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace tesmo {

// Keeps the program alive in the tray: while the tray icon is shown, closing
// the window hides it and only the tray menu's "退出" ends the program.
// Without a tray host, closing the window quits; a host that goes while the
// window is hidden and stays away shows the window again.
class DesktopShell : public QObject
{
    Q_OBJECT

public:
    static inline const QString trayIconPath = QStringLiteral(":/Tesmo/Ui/tray_icon_macos.png");
    static inline const QString showKey = QStringLiteral("show");
    static inline const QString exitKey = QStringLiteral("exit");
    // Long enough for a panel to restart and take the icon again.
    static constexpr std::chrono::seconds hostGrace{10};
    // How long after a start in the tray a panel that comes late still takes
    // the window back: a session's panel is up within it.
    static constexpr std::chrono::seconds lateHostWait{60};

    DesktopShell(WindowManager &window, Tray &tray, const Timers &timers,
                 QObject *parent = nullptr);
    ~DesktopShell() override;

    // Listens to the window and the tray, then installs the tray.
    void start();
    bool isExiting() const { return m_exiting; }
    // Started for the tray with no tray host yet: shows the window, which
    // goes back to the tray if a host comes within lateHostWait and the user
    // has not used it meanwhile.
    void showForWantOfTray();

    // Removes the tray icon, lifts close prevention and destroys the window.
    void exitApplication();

private:
    void initializeTray();
    void onCloseRequested();
    void onTrayPressed(Tray::Button button);
    void onMenuItemClicked(const QString &key);
    void onTrayHostChanged();

    WindowManager &m_window;
    Tray &m_tray;
    std::unique_ptr<OneShotTimer> m_hostGone;
    // Runs while the window is up only for want of a tray host.
    std::unique_ptr<OneShotTimer> m_lateHost;
    bool m_exiting = false;
};

} // namespace tesmo
