// The program as the host builds it, for end-to-end tests that drive the
// library's start-up in-process: the real Linux adapters, a plain
// QQuickWindow, the keychain behind the host's deadline; and what the
// service holds for the user, to compare the client's inbox with.
#pragma once

#include "api/api_client.h"
#include "app/application.h"
#include "app/lazy_quick_window.h"
#include "app/varnel_app.h"
#include "home/home_controller.h"
#include "host/application_lifecycle.h"
#include "host/dbus_notifier.h"
#include "host/desktop_url_opener.h"
#include "host/quick_window_manager.h"
#include "host/secure_credential_store.h"
#include "host/settings_preference_store.h"
#include "host/system_clipboard.h"
#include "host/system_tray.h"
#include "host/time_limited_credential_store.h"
#include "inbox/inbox_controller.h"
#include "inbox/live_feed.h"
#include "inbox/message_list_model.h"
#include "manual_timers.h"
#include "memory_stores.h"
#include "platform/link_receiver.h"
#include "platform/platform.h"
#include "platform/wake_monitor.h"
#include "routes/service_server.h"
#include "task_wait.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace tesmo::e2e {

struct Run
{
    // The system's timers: every wait ends by itself.
    Run() = default;
    explicit Run(const Timers &timers) : timers(timers) {}
    // Bursts of notifications timed on `clock`.
    explicit Run(const Clock &clock) : clock(clock) {}
    // Waits end only when the test fires them; settle() fires a pending
    // reconnection.
    explicit Run(ManualTimers &timers) : manualTimers(&timers), timers(timers) {}
    // And bursts of notifications are timed on `clock`.
    Run(ManualTimers &timers, const Clock &clock)
        : manualTimers(&timers), timers(timers), clock(clock)
    {}

    ManualTimers *manualTimers = nullptr;
    const Timers &timers = Timers::system();
    const Clock &clock = Clock::system();
    SecureCredentialStore keychain;
    TimeLimitedCredentialStore credentials{keychain, std::chrono::seconds(20)};
    SettingsPreferenceStore preferences;
    QQmlEngine engine;
    LazyQuickWindow lazyWindow;
    QuickWindowManager windowManager{lazyWindow};
    // Made here: the tests drive and read the window before start-up shows it.
    QQuickWindow &window = lazyWindow.make();
    SystemTray tray;
    DBusNotifier notifier;
    LinkReceiver links;
    DesktopUrlOpener opener;
    SystemClipboard clipboard;
    ApplicationLifecycle lifecycle{*qGuiApp};
    // Tests say when the machine woke.
    WakeMonitor wake;
    Platform platform{.credentials = credentials,
                      .preferences = preferences,
                      .window = windowManager,
                      .tray = tray,
                      .notifier = notifier,
                      .links = links,
                      .opener = opener,
                      .clipboard = clipboard,
                      .lifecycle = lifecycle,
                      .wake = wake,
                      .clock = clock,
                      .timers = timers};
    std::unique_ptr<Application> application;

    InboxController *inbox() const
    {
        if (!application)
            return nullptr;
        auto *home = qobject_cast<HomeController *>(application->root().page());
        return home ? home->inbox() : nullptr;
    }
};

// What the service holds for the user: the first page and the counters.
struct Truth
{
    QStringList ids;
    QStringList readIds;
    int all = 0;
    int unread = 0;
};

// Asked through another device's client, straight from the service.
inline Truth truthFrom(ApiClient &device)
{
    const MessagePage page = test::run(device.messages(MessageQuery{}));
    Truth result;
    for (const Message &message : page.items) {
        result.ids << message.id();
        if (!message.isUnread())
            result.readIds << message.id();
    }
    result.all = page.allTotal;
    result.unread = page.unreadTotal;
    return result;
}

// Empty when the client shows the truth; else what differs.
inline QString difference(const Run &run, const Truth &expected)
{
    InboxController *inbox = run.inbox();
    if (!inbox)
        return QStringLiteral("no inbox");
    QStringList ids;
    QStringList readIds;
    for (const Message &message : inbox->messages()->items()) {
        ids << message.id();
        if (!message.isUnread())
            readIds << message.id();
    }
    if (ids != expected.ids)
        return QStringLiteral("list %1, service %2").arg(ids.join(u','), expected.ids.join(u','));
    if (readIds != expected.readIds)
        return QStringLiteral("read %1, service %2")
            .arg(readIds.join(u','), expected.readIds.join(u','));
    if (inbox->allTotal() != expected.all || inbox->unreadTotal() != expected.unread)
        return QStringLiteral("counters %1/%2, service %3/%4")
            .arg(inbox->allTotal())
            .arg(inbox->unreadTotal())
            .arg(expected.all)
            .arg(expected.unread);
    return {};
}

// Waits until the client holds the one stream again (a pending reconnection
// of manual timers runs at once) and shows the truth; empty then, else what
// went wrong.
inline QString settle(const Run &run, service::ServiceServer &service, ApiClient &device)
{
    const bool listening = QTest::qWaitFor(
        [&] {
            if (!run.inbox())
                return false;
            if (run.manualTimers)
                run.manualTimers->fire(LiveFeed::reconnectDelay);
            return service.events().streamCount() == 1;
        },
        15000);
    const Truth expected = truthFrom(device);
    QString last;
    const bool same = QTest::qWaitFor(
        [&] {
            last = difference(run, expected);
            return last.isEmpty();
        },
        10000);
    if (same && listening)
        return {};
    return listening ? last : last + QStringLiteral(" (not listening)");
}

// The reference service in-process on loopback, over a database in `folder`.
// Started again with the port it had, the client's address stays true.
inline std::unique_ptr<service::ServiceServer>
startService(const QTemporaryDir &folder, quint16 &port, service::ServiceOptions options = {})
{
    options.fastPasswordHashing = true;
    options.keepaliveSeconds = 1;
    options.databasePath = folder.filePath(QStringLiteral("tesmo.db"));
    auto server = std::make_unique<service::ServiceServer>(options);
    QString error;
    if (!server->open(&error))
        return nullptr;
    port = server->listen(QHostAddress::LocalHost, port);
    return port != 0 ? std::move(server) : nullptr;
}

// Signs the user in through the run's own stores, as an earlier run of the
// program would have; true when the keychain holds a session then.
inline bool signInBeforeStart(Run &run, const QUrl &service, const QString &email,
                              const QString &password)
{
    auto session = test::run(
        Session::load(run.credentials, run.preferences, Clock::system(), Timers::system()));
    ApiClient client(*session, Timers::system(), service);
    test::run(client.login(email, password, std::nullopt, ApiClient::Login::SignIn));
    return session->isSignedIn();
}

// Another device of the user, asking the service itself: what it reads is
// the truth the program is compared with, what it does happens elsewhere.
struct Device
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    std::unique_ptr<Session> session;
    std::unique_ptr<ApiClient> client;

    bool signIn(const QUrl &service, const QString &email, const QString &password)
    {
        session = test::run(Session::load(store, preferences, Clock::system(), Timers::system()));
        client = std::make_unique<ApiClient>(*session, Timers::system(), service);
        test::run(client->login(email, password, std::nullopt, ApiClient::Login::SignIn));
        return session->isSignedIn();
    }
};

} // namespace tesmo::e2e
