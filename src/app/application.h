#pragma once

#include <QQuickItem>

#include <memory>

namespace tesmo {

class DesktopShell;
class HiddenWindowRelease;
class NotificationService;
class Session;
class VarnelApp;

// Everything start-up creates for the run: the session, the notification
// service, the root controller, the desktop shell and the root view.
// Destroyed view first, session last.
class Application
{
public:
    Application(std::unique_ptr<Session> session,
                std::unique_ptr<NotificationService> notifications, std::unique_ptr<VarnelApp> root,
                std::unique_ptr<DesktopShell> shell);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    Session &session() const { return *m_session; }
    NotificationService &notifications() const { return *m_notifications; }
    VarnelApp &root() const { return *m_root; }
    DesktopShell &shell() const { return *m_shell; }
    QQuickItem *view() const { return m_view.get(); }

    void setView(std::unique_ptr<QQuickItem> view) { m_view = std::move(view); }
    void setHiddenWindowRelease(std::unique_ptr<HiddenWindowRelease> release);
    HiddenWindowRelease *hiddenWindowRelease() const { return m_hiddenRelease.get(); }

private:
    std::unique_ptr<Session> m_session;
    std::unique_ptr<NotificationService> m_notifications;
    std::unique_ptr<VarnelApp> m_root;
    std::unique_ptr<DesktopShell> m_shell;
    std::unique_ptr<QQuickItem> m_view;
    std::unique_ptr<HiddenWindowRelease> m_hiddenRelease;
};

} // namespace tesmo
