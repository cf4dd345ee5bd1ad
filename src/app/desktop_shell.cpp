/*
 * Decides from window and tray signals whether the window is shown or hidden or the program quits.
 * start() connects the signals and then sets up the tray; a close request hides the window only
 * while the tray icon is shown. Two one-shot timers deal with a missing tray host: m_hostGone
 * delays bringing back a hidden window, and m_lateHost marks the time in which a host that comes
 * late hides it again.
 */
#include "app/desktop_shell.h"

#include "app/desktop_window.h"
#include "platform/logging.h"

namespace tesmo {

DesktopShell::DesktopShell(WindowManager &window, Tray &tray, const Timers &timers, QObject *parent)
    : QObject(parent), m_window(window), m_tray(tray), m_hostGone(timers.create()),
      m_lateHost(timers.create())
{}

DesktopShell::~DesktopShell()
{
    // QObject would cut these connections only after the timers are destroyed, and the slots use
    // them.
    disconnect(&m_window, nullptr, this, nullptr);
    disconnect(&m_tray, nullptr, this, nullptr);
}

void DesktopShell::start()
{
    connect(&m_window, &WindowManager::closeRequested, this, &DesktopShell::onCloseRequested);
    connect(&m_tray, &Tray::pressed, this, &DesktopShell::onTrayPressed);
    connect(&m_tray, &Tray::menuItemClicked, this, &DesktopShell::onMenuItemClicked);
    connect(&m_tray, &Tray::hostChanged, this, &DesktopShell::onTrayHostChanged);
    // A window the user has taken up is theirs, tray host or not.
    connect(&m_window, &WindowManager::used, this, [this] { m_lateHost->stop(); });
    initializeTray();
}

void DesktopShell::showForWantOfTray()
{
    DesktopWindow::show(m_window);
    // The callback is empty because only isActive() matters: onTrayHostChanged() asks it whether
    // the host came within lateHostWait.
    m_lateHost->start(lateHostWait, [] {});
}

void DesktopShell::initializeTray()
{
    // Set before the icon is tried, so it holds without a tray too; exitApplication() lifts it.
    m_window.setPreventClose(true);
    // Without the icon there is nothing to hang the tooltip and menu on.
    if (!m_tray.setIcon(trayIconPath)) {
        qCDebug(lcShell) << "no tray icon";
        return;
    }
    m_tray.setToolTip(QStringLiteral("Tesmo"));
    m_tray.setMenu({
        {showKey, tr("打开Tesmo")},
        {},
        {exitKey, tr("退出")},
    });
}

void DesktopShell::onCloseRequested()
{
    if (m_exiting)
        return;
    // Hidden without a tray icon, the window could be neither brought back
    // nor quit.
    const bool hide = m_tray.isShown();
    qCDebug(lcShell) << "close:" << (hide ? "hidden to the tray" : "no tray host, quitting");
    if (hide)
        m_window.hide();
    else
        exitApplication();
}

void DesktopShell::onTrayPressed(Tray::Button button)
{
    switch (button) {
    case Tray::Button::Primary:
        DesktopWindow::show(m_window);
        break;
    case Tray::Button::Secondary:
        m_tray.popUpMenu();
        break;
    }
}

void DesktopShell::onMenuItemClicked(const QString &key)
{
    if (key == showKey)
        DesktopWindow::show(m_window);
    else if (key == exitKey)
        exitApplication();
}

void DesktopShell::onTrayHostChanged()
{
    if (m_tray.isShown()) {
        m_hostGone->stop();
        if (m_lateHost->isActive() && !m_exiting) {
            qCDebug(lcShell) << "tray host came: back to the tray";
            m_lateHost->stop();
            m_window.hide();
        }
        return;
    }
    // A running wait is not restarted, so repeated signals cannot push its end further away.
    if (m_exiting || m_window.isVisible() || m_hostGone->isActive())
        return;
    // Hidden with nothing on the panel to bring it back, the program would be
    // out of reach.
    m_hostGone->start(hostGrace, [this] {
        // Asked again because showing the window by another path does not stop this timer.
        if (m_exiting || m_tray.isShown() || m_window.isVisible())
            return;
        qCDebug(lcShell) << "tray host gone: showing the window";
        DesktopWindow::show(m_window);
    });
}

void DesktopShell::exitApplication()
{
    if (m_exiting)
        return;
    // Set before the teardown, so a tray or close signal it raises finds the flag and changes
    // nothing.
    m_exiting = true;
    m_hostGone->stop();
    m_lateHost->stop();
    qCDebug(lcShell) << "quitting";
    m_tray.destroy();
    m_window.setPreventClose(false);
    m_window.destroy();
}

} // namespace tesmo
