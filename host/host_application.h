#pragma once

#include "link_receiver.h"
#include "single_instance.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace tesmo {

class Application;
class DBusNotifier;
class DesktopUrlOpener;
class QuickWindowManager;
class SecureCredentialStore;
class SettingsPreferenceStore;
class StartupFailureDialog;
class SystemClipboard;
class SystemTray;
class TimeLimitedCredentialStore;
struct Platform;

// The tesmo program: one instance per user, the Linux adapters, and the
// library's start-up inside a plain QQuickWindow.
class HostApplication : public QObject
{
    Q_OBJECT

public:
    // Names that QSettings, the desktop and the notification server see;
    // set before the QApplication exists.
    static void setUpIdentity();

    explicit HostApplication(QObject *parent = nullptr);
    ~HostApplication() override;

    // Runs the program; the process exit status.
    int exec(const QStringList &arguments);

    // The link a launch carries (the desktop file passes it as the one argument).
    static QString launchLink(const QStringList &arguments);

private:
    QCoro::Task<> start();
    void bringForward();
    void showStartupFailure(bool keyring);

    LinkReceiver m_links;
    SingleInstance m_instance;
    bool m_traceLinks = false;

    std::unique_ptr<SecureCredentialStore> m_secureStore;
    std::unique_ptr<TimeLimitedCredentialStore> m_credentials;
    std::unique_ptr<SettingsPreferenceStore> m_preferences;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QuickWindowManager> m_windowManager;
    std::unique_ptr<SystemTray> m_tray;
    std::unique_ptr<DBusNotifier> m_notifier;
    std::unique_ptr<DesktopUrlOpener> m_opener;
    std::unique_ptr<SystemClipboard> m_clipboard;
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<Application> m_application;
    QPointer<StartupFailureDialog> m_failure;
};

} // namespace tesmo
