/*
 * Takes a launch from its arguments to an exit status. exec() first claims the single instance: a
 * launch that is forwarded, refused or unanswered returns there, while the others build the
 * adapters, gather them in one Platform and enter the event loop. The start() coroutine ends with
 * either m_application set or showStartupFailure() called, and bringForward() reads m_failure to
 * choose the window a later launch raises. confine() comes before all this, as the constructor
 * takes the opener it returns.
 */
#include "host/host_application.h"

#include "host/app_id.h"

#include "app/desktop_window.h"
#include "app/lazy_quick_window.h"
#include "app/qml_modules.h"
#include "app/startup.h"
#include "host/activation_token.h"
#include "host/application_lifecycle.h"
#include "host/command_line.h"
#include "host/dbus_notifier.h"
#include "host/opener_process.h"
#include "host/portal_url_opener.h"
#include "host/program_sandbox.h"
#include "host/quick_window_manager.h"
#include "host/scene_renderer.h"
#include "host/secure_credential_store.h"
#include "host/settings_preference_store.h"
#include "host/system_clipboard.h"
#include "host/system_tray.h"
#include "host/system_wake_monitor.h"
#include "host/time_limited_credential_store.h"
#include "platform/platform.h"
#include "ui/caret_blink_limit.h"
#include "ui/han_glyphs.h"
#include "ui/icon_font.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <optional>

namespace tesmo {

namespace {

// A locked keyring waits for a password prompt; longer than this and the
// user is better served by the failure window's explanation.
constexpr std::chrono::seconds keyringDeadline{20};

} // namespace

void HostApplication::setUpIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tesmo"));
    QCoreApplication::setApplicationName(QStringLiteral("Tesmo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tesmo"));
    QGuiApplication::setDesktopFileName(QStringLiteral(TESMO_APP_ID));
}

namespace {

// tesmo-opener beside the running program: in the package's libexec folder,
// or next to it in a build.
QString openerBesideProgram()
{
    // The link gives the real location of the binary, so the helper is also found when the program
    // was started through a symlink.
    const QString folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
    for (const QString &candidate : {folder + u'/' + QStringLiteral(TESMO_OPENER_FROM_PROGRAM),
                                     folder + QStringLiteral("/tesmo-opener")}) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

} // namespace

OpenerProcess HostApplication::confine(const QString &opener)
{
    const QString helper = opener.isEmpty() ? openerBesideProgram() : opener;
    std::optional<OpenerProcess> started;
    if (!helper.isEmpty())
        started = OpenerProcess::start(helper);
    OpenerProcess process = started ? std::move(*started) : OpenerProcess::split();
    // Comes after the opener exists, because a confined process can no longer start programs, the
    // opener included.
    enterProgramSandbox();
    return process;
}

HostApplication::HostApplication(SingleInstance &instance, OpenerProcess &opener, QObject *parent)
    : QObject(parent), m_instance(instance), m_openerProcess(opener)
{}

HostApplication::~HostApplication() = default;

QString HostApplication::launchLink(const QStringList &arguments)
{
    // Index 0 is the program's name. The first argument without a leading dash wins and later ones
    // are ignored: {tesmo, --background, a:b} gives a:b, and options alone give an empty string.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(u'-'))
            return arguments.at(i);
    }
    return {};
}

int HostApplication::exec(const QStringList &arguments)
{
    const QString link = launchLink(arguments);
    const bool background = startsInBackground(arguments);
    // A background launch asks for Nothing, so it does not raise the window of a running instance,
    // yet its link is still passed on.
    switch (m_instance.claim(link, background ? SingleInstance::Request::Nothing
                                              : SingleInstance::Request::Show)) {
    case SingleInstance::Outcome::Forwarded:
        return 0;
    case SingleInstance::Outcome::Refused:
        std::fputs("The link is longer than 1 MiB and was not opened.\n", stderr);
        return 2;
    case SingleInstance::Outcome::Unanswered:
        std::fputs("A running Tesmo did not take the request; try again.\n", stderr);
        return 1;
    case SingleInstance::Outcome::Primary:
    case SingleInstance::Outcome::Alone:
        break;
    }

    // Only the launch that runs prepares to draw; one that hands over exits first.
    QApplication::setQuitOnLastWindowClosed(false);
    preferSimplifiedChineseHan();
    registerIconFont();
    useSceneRenderer();

    // The launch link waits in the receiver until the root controller listens.
    m_links.deliver(link);
    connect(&m_instance, &SingleInstance::linkReceived, &m_links, &LinkReceiver::deliver);
    connect(&m_instance, &SingleInstance::activationToken, this, &presentActivationToken);
    connect(&m_instance, &SingleInstance::showRequested, this, &HostApplication::bringForward);

    // Creation follows the order of the members in the class, which are destroyed in reverse. An
    // adapter made from an earlier one, such as m_credentials from m_secureStore, thus goes before
    // it; keep both orders in step.
    m_secureStore = std::make_unique<SecureCredentialStore>();
    m_credentials = std::make_unique<TimeLimitedCredentialStore>(*m_secureStore, keyringDeadline);
    m_preferences = std::make_unique<SettingsPreferenceStore>();
    m_caretBlink = std::make_unique<CaretBlinkLimit>();
    m_engine = std::make_unique<QQmlEngine>();
    useQmlModules(*m_engine);
    m_window = std::make_unique<LazyQuickWindow>();
    m_windowManager = std::make_unique<QuickWindowManager>(*m_window);
    m_tray = std::make_unique<SystemTray>();
    m_notifier = std::make_unique<DBusNotifier>();
    connect(m_notifier.get(), &DBusNotifier::activationToken, this, &presentActivationToken);
    m_opener = std::make_unique<PortalUrlOpener>(m_openerProcess);
    m_clipboard = std::make_unique<SystemClipboard>();
    m_lifecycle = std::make_unique<ApplicationLifecycle>(*qGuiApp);
    m_wake = std::make_unique<SystemWakeMonitor>(&SystemWakeMonitor::systemBus);
    m_platform = std::make_unique<Platform>(Platform{
        .credentials = *m_credentials,
        .preferences = *m_preferences,
        .window = *m_windowManager,
        .tray = *m_tray,
        .notifier = *m_notifier,
        .links = m_links,
        .opener = *m_opener,
        .clipboard = *m_clipboard,
        .lifecycle = *m_lifecycle,
        .wake = *m_wake,
        .clock = Clock::system(),
        .timers = Timers::system(),
    });

    // The returned task is not awaited: QCoro runs the coroutine at once up to its first
    // suspension, and the event loop below resumes it.
    start(background);
    return QCoreApplication::exec();
}

QCoro::Task<> HostApplication::start(bool background)
{
    // The host may be destroyed while startUp() is suspended. The outcome therefore stays in
    // locals of the coroutine, and after the await no member is touched until self has been
    // checked.
    QPointer self(this);
    std::optional<StartupFailure> failure;
    std::unique_ptr<Application> application;
    try {
        application = co_await startUp(*m_platform, *m_engine, *m_window, {},
                                       background ? WindowStart::Background : WindowStart::Shown);
    } catch (const StoreError &) {
        failure = StartupFailure::Keyring;
    } catch (const std::exception &) {
        failure = StartupFailure::Other;
    }
    if (!self)
        co_return;
    if (failure) {
        showStartupFailure(*failure);
        co_return;
    }
    m_application = std::move(application);
}

void HostApplication::bringForward()
{
    // After a failed start the ordinary window is hidden and has no application behind it, so the
    // failure window is raised instead.
    if (m_failure) {
        m_failure->raise();
        m_failure->requestActivate();
        return;
    }
    if (m_windowManager)
        DesktopWindow::show(*m_windowManager);
}

void HostApplication::showStartupFailure(StartupFailure failure)
{
    if (QQuickWindow *window = m_window->get())
        window->hide();
    QQmlComponent component(m_engine.get(),
                            QUrl(QStringLiteral("qrc:/Tesmo/App/StartupFailureWindow.qml")));
    QObject *created = component.createWithInitialProperties(
        {{"keyringFailed", failure == StartupFailure::Keyring}});
    m_failure = qobject_cast<QQuickWindow *>(created);
    // Covers QML that failed to load, where created is null and deleting it does nothing, and a
    // root object that is no window. With nothing to show, the program ends with status 1.
    if (!m_failure) {
        delete created;
        QCoreApplication::exit(1);
        return;
    }
    static_cast<QObject *>(created)->setParent(this);
    // quitRequested is declared in QML, so there is no C++ member to point at and the connection
    // goes by name; quitAfterFailure() must remain a slot for it.
    connect(m_failure, SIGNAL(quitRequested()), this, SLOT(quitAfterFailure()));
    m_failure->show();
    m_failure->requestActivate();
}

void HostApplication::quitAfterFailure()
{
    // Closing the last window does not leave the event loop, so this does; exec() then returns the
    // 1.
    QCoreApplication::exit(1);
}

} // namespace tesmo
