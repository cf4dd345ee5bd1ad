#include "app/startup.h"

#include "api/api_client.h"
#include "app/desktop_shell.h"
#include "app/desktop_window.h"
#include "app/hidden_window_release.h"
#include "app/qml_modules.h"
#include "app/varnel_app.h"
#include "inbox/notification_service.h"
#include "session/session.h"
#include "ui/icon_font.h"

#include <QList>
#include <QLocale>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QScopeGuard>

#include <stdexcept>

namespace tesmo {

WindowOptions mainWindowOptions()
{
    WindowOptions options;
    options.size = QSize(1280, 760);
    options.minimumSize = QSize(360, 560);
    options.background = QColor::fromRgba(0xFFF4F7F5);
    options.title = QStringLiteral("Tesmo");
    options.centred = true;
    return options;
}

QCoro::Task<std::unique_ptr<Application>> startUp(Platform &platform, QQmlEngine &engine,
                                                  LazyQuickWindow &window, QUrl serviceUrl,
                                                  WindowStart start)
{
    // Already done by a program that made no window yet; here for any other.
    registerIconFont();
    useQmlModules(engine);
    platform.window.prepare(mainWindowOptions());
    if (start == WindowStart::Shown) {
        platform.window.show();
        platform.window.focus();
    }
    // A named argument: g++ 12 destroys temporaries of a co_await operand twice.
    // The host's window outlives the application that owns the service.
    std::function<void()> openAction = [&window = platform.window] { DesktopWindow::show(window); };
    // The notification server and the keychain answer over the bus; both
    // questions go out at once, and the views load on the engine's loader
    // thread while the answers travel.
    auto notificationService = std::make_unique<NotificationService>(platform.clock);
    auto notifications = notificationService->initialize(platform.notifier, std::move(openAction));
    auto loading =
        Session::load(platform.credentials, platform.preferences, platform.clock, platform.timers);
    // Held by the engine as well, which may end first; dropped once the view
    // exists, or when start-up fails.
    QList<QPointer<QQmlComponent>> preloads;
    const auto dropPreloads = qScopeGuard([&preloads] { qDeleteAll(preloads); });
    for (const char *view : {"App/RootView", "SignIn/SignInPage", "Home/HomePage"})
        preloads.append(new QQmlComponent(
            &engine, QUrl(QStringLiteral("qrc:/Tesmo/%1.qml").arg(QLatin1String(view))),
            QQmlComponent::Asynchronous, &engine));
    co_await notifications;
    auto session = co_await loading;
    auto root = std::make_unique<VarnelApp>(
        *session, platform.clock, platform.timers, platform.links, platform.opener,
        platform.clipboard, platform.lifecycle, platform.wake, platform.window,
        *notificationService, serviceUrl.isEmpty() ? ApiClient::defaultBaseUrl() : serviceUrl);
    auto shell = std::make_unique<DesktopShell>(platform.window, platform.tray, platform.timers);
    auto application = std::make_unique<Application>(
        std::move(session), std::move(notificationService), std::move(root), std::move(shell));
    application->shell().start();
    // Asked once the shell has put up the icon: hidden without one, the
    // program could be neither seen nor quit.
    if (start == WindowStart::Background && !platform.tray.isShown())
        application->shell().showForWantOfTray();
    application->root().start();

    // The toolkit's own texts follow English (United States); the program's
    // texts are its own Chinese strings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    engine.setUiLanguage(QStringLiteral("en_US"));

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Tesmo/App/RootView.qml")));
    std::unique_ptr<QObject> created(component.beginCreate(engine.rootContext()));
    auto *view = qobject_cast<QQuickItem *>(created.get());
    if (!view)
        throw std::runtime_error(component.errorString().toStdString());
    component.setInitialProperties(
        view, {{QStringLiteral("app"), QVariant::fromValue(&application->root())}});
    // In the window before its bindings run, so that it fills the window at
    // once. Started in the tray, the view waits without a window, drawing
    // nothing, until the window is first shown.
    window.whenMade(view, [view](QQuickWindow &made) { view->setParentItem(made.contentItem()); });
    component.completeCreate();
    created.release();
    application->setView(std::unique_ptr<QQuickItem>(view));
    application->setHiddenWindowRelease(std::make_unique<HiddenWindowRelease>(window, engine));
    co_return application;
}

} // namespace tesmo
