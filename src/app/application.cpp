/*
 * Owns the run's long-lived objects and takes them apart in a fixed order.
 */
#include "app/application.h"

#include "app/desktop_shell.h"
#include "app/hidden_window_release.h"
#include "app/varnel_app.h"
#include "inbox/notification_service.h"
#include "session/session.h"

namespace tesmo {

Application::Application(std::unique_ptr<Session> session,
                         std::unique_ptr<NotificationService> notifications,
                         std::unique_ptr<VarnelApp> root, std::unique_ptr<DesktopShell> shell)
    : m_session(std::move(session)), m_notifications(std::move(notifications)),
      m_root(std::move(root)), m_shell(std::move(shell))
{}

Application::~Application()
{
    // The release helper goes even before the view; explicit resets keep this order if the members
    // are rearranged.
    m_hiddenRelease.reset();
    m_view.reset();
    m_shell.reset();
    m_root.reset();
    m_notifications.reset();
    m_session.reset();
}

void Application::setHiddenWindowRelease(std::unique_ptr<HiddenWindowRelease> release)
{
    // Destroys an earlier helper, which needs the complete type that the header only declares.
    m_hiddenRelease = std::move(release);
}

} // namespace tesmo
