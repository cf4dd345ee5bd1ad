#pragma once

#include "host/single_instance.h"
#include "platform/link_receiver.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace tesmo {

class Application;
class ApplicationLifecycle;
class CaretBlinkLimit;
class DBusNotifier;
class OpenerProcess;
class PortalUrlOpener;
class LazyQuickWindow;
class QuickWindowManager;
class SecureCredentialStore;
class SettingsPreferenceStore;
class SystemClipboard;
class SystemTray;
class SystemWakeMonitor;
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

    // Starts the opener process (`opener`, or tesmo-opener where the package
    // or the build puts it beside the program; a fork of this one when there
    // is none), then confines this process for the rest of its run (see
    // sandbox.h). The first thing main does, while the process has one thread.
    static OpenerProcess confine(const QString &opener = {});

    // `instance` answers for this user's one program: main owns it, so that
    // whoever starts the program sees what later launches hand over.
    // Addresses go out through the desktop's portal or else `opener`.
    HostApplication(SingleInstance &instance, OpenerProcess &opener, QObject *parent = nullptr);
    ~HostApplication() override;

    // Runs the program; the process exit status. With --background among the
    // arguments the window stays hidden while a tray host shows the icon.
    int exec(const QStringList &arguments);

    // The link a launch carries (the desktop file passes it as the one argument).
    static QString launchLink(const QStringList &arguments);

private:
    // Why start-up failed: the failure window words the two apart.
    enum class StartupFailure
    {
        Keyring,
        Other
    };

    QCoro::Task<> start(bool background);
    void bringForward();
    void showStartupFailure(StartupFailure failure);
    Q_SLOT void quitAfterFailure();

    LinkReceiver m_links;
    SingleInstance &m_instance;
    OpenerProcess &m_openerProcess;

    std::unique_ptr<SecureCredentialStore> m_secureStore;
    std::unique_ptr<TimeLimitedCredentialStore> m_credentials;
    std::unique_ptr<SettingsPreferenceStore> m_preferences;
    std::unique_ptr<CaretBlinkLimit> m_caretBlink;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<LazyQuickWindow> m_window;
    std::unique_ptr<QuickWindowManager> m_windowManager;
    std::unique_ptr<SystemTray> m_tray;
    std::unique_ptr<DBusNotifier> m_notifier;
    std::unique_ptr<PortalUrlOpener> m_opener;
    std::unique_ptr<SystemClipboard> m_clipboard;
    std::unique_ptr<ApplicationLifecycle> m_lifecycle;
    std::unique_ptr<SystemWakeMonitor> m_wake;
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<Application> m_application;
    QPointer<QQuickWindow> m_failure;
};

} // namespace tesmo
