// The inbox under load. Not a test: prints figures.
//
//   tesmo-inbox-bench notify [EVENTS]   service writes an event -> Notify on D-Bus
//   tesmo-inbox-bench merge [LOADED]    one created / read / deleted merge
//   tesmo-inbox-bench memory [LOADED]   peak RSS of the home screen showing them
//
// Run inside scripts/headless-session.sh (a session bus for `notify`).

#include "api/api_client.h"
#include "app/qml_modules.h"
#include "home/home_controller.h"
#include "host/dbus_notifier.h"
#include "inbox/inbox_controller.h"
#include "inbox/message_list_model.h"
#include "inbox/notification_service.h"
#include "memory_stores.h"
#include "notification_server.h"
#include "platform/url_opener.h"
#include "platform/wake_monitor.h"
#include "routes/service_server.h"
#include "session/session.h"
#include "test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <ctime>

using namespace tesmo;

namespace {

// Fills the clipboard argument of HomeController and drops whatever is set, so the run leaves the
// desktop's clipboard alone.
class NoClipboard : public Clipboard
{
public:
    void setText(const QString &) override {}
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Takes the samples by value because it sorts them. The index is p * (n - 1) rounded to the
// nearest integer: for 1000 samples and p = 0.99 that is 989.01, so index 989. The list must not
// be empty, as there would be no index to return.
double percentile(QList<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    const auto index = qsizetype(p * double(samples.size() - 1) + 0.5);
    return samples.at(std::clamp<qsizetype>(index, 0, samples.size() - 1));
}

// Keeps processing events while it polls `done`, which lets servers living in this process answer
// meanwhile. Returns false when the time runs out.
template <typename Done> bool waitFor(Done done, int timeoutMs = 10000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// Runs the service, a notification server and the client in one process, so one clock can time an
// event from deliver() to the notification. Everything that happens once, such as sign-in,
// connecting and the first page, is finished before the first sample.
int notifyLatency(int events)
{
    service::ServiceOptions options;
    options.fastPasswordHashing = true;
    service::ServiceServer server(options);
    QString error;
    // The 0 passed to listen() asks for any free port, while a `port` of 0 afterwards means that
    // opening or listening failed.
    const quint16 port = server.open(&error) ? server.listen(QHostAddress::LocalHost, 0) : 0;
    if (port == 0) {
        out() << "service: " << error << Qt::endl;
        return 1;
    }
    const service::User user = server.createUser(QStringLiteral("bench"), std::nullopt,
                                                 std::nullopt, QStringLiteral("bench-password"));

    test::NotificationServer notifications(
        {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});
    if (!notifications.start()) {
        out() << "no session bus: run inside scripts/headless-session.sh" << Qt::endl;
        return 1;
    }
    DBusNotifier notifier;
    // A second passes between any two messages as the service sees them, so
    // each one is shown on its own: this measures a notification, not a burst.
    struct SecondApart : Clock
    {
        qint64 elapsedMs() const override { return seen += 1000; }
        // Mutable because elapsedMs() is const and yet moves the time on with each call: 1000,
        // 2000, 3000.
        mutable qint64 seen = 0;
    } secondApart;
    NotificationService notificationService(secondApart);
    // Blocks until the coroutine has finished, with the event loop running meanwhile.
    QCoro::waitFor(notificationService.initialize(notifier, [] {}));

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    auto session =
        QCoro::waitFor(Session::load(store, preferences, Clock::system(), Timers::system()));
    ApiClient client(*session, Timers::system(),
                     QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    // Signs in as the user created above; the messages are delivered to that same user's id later.
    QCoro::waitFor(client.login(QStringLiteral("bench"), QStringLiteral("bench-password"),
                                std::nullopt, ApiClient::Login::SignIn));
    WakeMonitor wake;
    InboxController inbox(client, *session, notificationService, wake, Clock::system(),
                          Timers::system());
    inbox.start();
    // Both conditions matter. Without the open stream an event would have no way to the client,
    // and with the page still loading its cost would land in the first samples.
    if (!waitFor([&] { return server.events().streamCount() == 1 && !inbox.isLoading(); })) {
        out() << "the inbox did not connect: " << inbox.errorMessage() << Qt::endl;
        return 1;
    }

    // Each wait blocks in the event loop, so that a post from the HTTP or the
    // D-Bus thread wakes it at once (QTest::qWaitFor sleeps 10 ms between
    // passes, which would be measured as well).
    QEventLoop loop;
    // Ends the wait and also tells why it ended: once a single-shot timer has fired, isActive() is
    // false, and the wait loop below stops on that.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&notifications, &test::NotificationServer::notified, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    qint64 merged = -1;
    // Only the first change after a reset to -1 is recorded, so later changes for the same event
    // do not move the time of the merge.
    QObject::connect(&inbox, &InboxController::countsChanged, &loop, [&] {
        if (merged < 0)
            merged = clock.nsecsElapsed();
    });

    QList<double> samples, written, carried, shown;
    for (int i = 0; i < events; ++i) {
        // The count and the reset of `merged` have to come before deliver(), or a fast
        // notification could be missed or an old merge time kept.
        const qsizetype before = notifications.shown.size();
        merged = -1;
        clock.start();
        server.deliver(user.id, QStringLiteral("标题 %1").arg(i), QStringLiteral("正文"),
                       QStringLiteral("info"), QStringLiteral("bench"));
        const qint64 delivered = clock.nsecsElapsed();
        deadline.start(10000);
        // The count is checked before the loop is entered, because a quit() that arrives while the
        // loop is not running has no effect on the next exec(). Leaving exec() alone proves
        // nothing, so the count is checked again after each round.
        while (notifications.shown.size() == before && deadline.isActive())
            loop.exec();
        const qint64 total = clock.nsecsElapsed();
        deadline.stop();
        if (notifications.shown.size() == before) {
            out() << "no notification for event " << i << " (notifications "
                  << (notificationService.isEnabled() ? "on" : "off") << ", listed "
                  << inbox.messages()->count() << ")" << Qt::endl;
            return 1;
        }
        // The total is cut at two points. With delivered = 0.4 ms, merged = 1.0 ms and total = 1.5
        // ms the parts are 0.4, 0.6 and 0.5. If the merge came before deliver() returned, or was
        // never seen (-1), max() makes the middle part 0 and the rest counts as shown, so the
        // parts still add up to the total.
        samples << double(total) / 1e6;
        written << double(delivered) / 1e6;
        carried << double(std::max(merged, delivered) - delivered) / 1e6;
        shown << double(total - std::max(merged, delivered)) / 1e6;
    }
    out() << "event -> Notify over " << events << " events: p50 " << percentile(samples, 0.5)
          << " ms, p99 " << percentile(samples, 0.99) << " ms, max "
          << *std::max_element(samples.begin(), samples.end()) << " ms" << Qt::endl;
    // Each part is ranked on its own, so the three p50 values need not add up to the p50 of the
    // total.
    const auto part = [](const char *name, const QList<double> &values) {
        out() << "  " << name << ": p50 " << percentile(values, 0.5) << " ms, p99 "
              << percentile(values, 0.99) << " ms" << Qt::endl;
    };
    part("stored and queued by the service", written);
    part("socket, parse and merge", carried);
    part("notification rule and D-Bus", shown);
    return 0;
}

// One message in the service's JSON form, used both for the listed page and for stream events. A
// null read_at marks it unread; any date marks it read.
QJsonObject record(const QString &id, bool unread)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), QStringLiteral("title ") + id},
            {QStringLiteral("body"), QStringLiteral("body ") + id},
            {QStringLiteral("source_name"), QStringLiteral("bench")},
            {QStringLiteral("level"), QStringLiteral("info")},
            {QStringLiteral("read_at"),
             unread ? QJsonValue(QJsonValue::Null) : QJsonValue(QStringLiteral("2025-01-01"))}};
}

// Time for `count` events of one kind, from the first written to the last merged.
double mergeBatch(test::Exchange *stream, InboxController &inbox, const QString &type,
                  const QList<QJsonObject> &data)
{
    // Compact JSON has no line breaks, so each object fits on one data line; indented output would
    // split it over several lines. The blank line at the end closes the event.
    QByteArray bytes;
    for (const QJsonObject &object : data)
        bytes += "event: " + type.toUtf8() +
                 "\ndata: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
    int merged = 0;
    // This connection has no receiver object to end it, and its lambda refers to the local
    // `merged`. It must therefore be disconnected before the function returns, or the next batch
    // would write to a dead variable.
    const auto connection =
        QObject::connect(&inbox, &InboxController::countsChanged, [&] { ++merged; });
    QElapsedTimer clock;
    clock.start();
    // Processor time of the whole process, so the test server's share and the polling are in it
    // too.
    const std::clock_t cpu = std::clock();
    stream->send(bytes);
    // One countsChanged is taken as one merged event. The pauses of the polling wait are spread
    // over the whole batch, which keeps their share per event small.
    waitFor([&] { return merged >= data.size(); }, 60000);
    // Nanoseconds / 1000 / events gives µs per event: 50 ms for 1000 events is 50.
    const double perEvent = double(clock.nsecsElapsed()) / 1e3 / double(data.size());
    out() << "  " << data.size() << " " << type
          << " in one chunk: " << double(clock.nsecsElapsed()) / 1e6 << " ms, CPU "
          << double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC
          << " ms (client and test server: one process)" << Qt::endl;
    QObject::disconnect(connection);
    return perEvent;
}

// Fills the list with `loaded` messages, then sends three batches down the open stream: created,
// read, deleted. The order counts, since the read and deleted ids are taken from the list as the
// created batch left it.
int mergeCost(int loaded)
{
    constexpr int batch = 1000;
    test::TestHttpServer server;
    if (!server.listen())
        return 1;
    QJsonArray items;
    for (int i = 0; i < loaded; ++i)
        items.append(record(QStringLiteral("m%1").arg(i), true));
    // One answer carries all `loaded` messages, so meta names the page they would reach in steps
    // of pageSize, and at least page 1. The totals are larger than the list by one batch.
    const int pages = std::max(1, loaded / InboxController::pageSize);
    const QJsonObject meta{{QStringLiteral("page"), pages},
                           {QStringLiteral("total"), loaded + batch},
                           {QStringLiteral("all_total"), loaded + batch},
                           {QStringLiteral("unread_total"), loaded + batch}};
    server.route("GET", "/api/v1/messages",
                 test::Answer::json(200, QJsonObject{{QStringLiteral("data"), items},
                                                     {QStringLiteral("meta"), meta}}));
    server.route("GET", "/api/v1/me",
                 test::Answer::json(200, QByteArray(R"({"data":{"account":"1"}})")));
    server.route("GET", "/api/v1/messages/stream", test::Answer::stream());

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session(store, preferences, Clock::system(), Timers::system(), QStringLiteral("a"),
                    QStringLiteral("r"));
    ApiClient client(session, Timers::system(), server.baseUrl());
    WakeMonitor wake;
    NotificationService notifications(Clock::system());
    InboxController inbox(client, session, notifications, wake, Clock::system(), Timers::system());
    inbox.start();
    // The page is asked for once the stream is open: merge onto a landed page.
    if (!waitFor(
            [&] {
                return server.exchanges("/api/v1/messages/stream").size() == 1 &&
                       inbox.messages()->count() == loaded;
            },
            60000))
        return 1;
    // The client's one open stream request; whatever is sent on it reaches the inbox as stream
    // data.
    test::Exchange *stream = server.exchanges("/api/v1/messages/stream").first();

    // The "n" ids differ from the "m" ids of the page, so every created event brings a new message
    // and not a repeat.
    QList<QJsonObject> created;
    for (int i = 0; i < batch; ++i)
        created << record(QStringLiteral("n%1").arg(i), true);
    const double c = mergeBatch(stream, inbox, QStringLiteral("message.created"), created);
    // The oldest listed ones: the look-up walks the whole list.
    const MessageListModel &list = *inbox.messages();
    // Ids are picked from the end of the list backwards. If the list is shorter than the batch,
    // the modulo wraps: with 400 listed, i = 0 and i = 400 both take index 399.
    QList<QJsonObject> read, deleted;
    for (int i = 0; i < batch; ++i)
        read << record(list.at(std::max(0, list.count() - 1 - i % list.count())).id(), false);
    // No wrap here, because a message can be deleted only once; a short list gives a smaller
    // batch. The ids are gathered before either batch is sent, so no index shifts in between.
    for (int i = 0; i < std::min(batch, list.count()); ++i)
        deleted << QJsonObject{{QStringLiteral("id"), list.at(list.count() - 1 - i).id()}};
    // Read goes first, while its messages are still listed; the deletions then remove messages
    // from the same end.
    const double r = mergeBatch(stream, inbox, QStringLiteral("message.read"), read);
    const double d = mergeBatch(stream, inbox, QStringLiteral("message.deleted"), deleted);
    out() << loaded << " loaded, per event incl. parsing (µs): created " << c << ", read " << r
          << ", deleted " << d << "; list now " << inbox.messages()->count() << Qt::endl;
    return 0;
}

// VmHWM is the kernel's high-water mark for resident memory. A line such as "VmHWM:   123456 kB"
// loses its six-character label and its padding, and the first word left is the number. Returns -1
// if the file cannot be opened or has no such line.
long peakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The real home page in a window, its inbox holding `loaded` messages, scrolled
// from top to bottom once so that delegates are made and dropped.
int memory(int loaded)
{
    test::TestHttpServer server;
    if (!server.listen())
        return 1;
    {
        // The enclosing block drops this JSON tree before the page is built, so it is not held on
        // top of the page's own memory.
        QJsonArray items;
        for (int i = 0; i < loaded; ++i)
            items.append(record(QStringLiteral("m%1").arg(i), i % 3 == 0));
        const QJsonObject meta{{QStringLiteral("page"), std::max(1, loaded / 20)},
                               {QStringLiteral("total"), loaded},
                               {QStringLiteral("all_total"), loaded},
                               {QStringLiteral("unread_total"), loaded / 3}};
        server.route("GET", "/api/v1/messages",
                     test::Answer::json(200, QJsonObject{{QStringLiteral("data"), items},
                                                         {QStringLiteral("meta"), meta}}));
    }
    server.route("GET", "/api/v1/me",
                 test::Answer::json(200, QByteArray(R"({"data":{"account":"1"}})")));
    server.route("GET", "/api/v1/messages/stream", test::Answer::stream());

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session(store, preferences, Clock::system(), Timers::system(), QStringLiteral("a"),
                    QStringLiteral("r"));
    ApiClient client(session, Timers::system(), server.baseUrl());
    NoClipboard clipboard;
    WakeMonitor wake;
    NotificationService notifications(Clock::system());
    auto *inbox = new InboxController(client, session, notifications, wake, Clock::system(),
                                      Timers::system());
    HomeController home(client, clipboard, inbox);

    QQmlEngine engine;
    useQmlModules(engine);
    QQuickWindow window;
    window.resize(1280, 800);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Tesmo/Home/HomePage.qml")));
    // Creation is split in two so that `controller` can be set before completeCreate() finishes
    // the bindings and runs the completion handlers, which then see a real controller.
    QObject *object = component.beginCreate(engine.rootContext());
    auto *view = qobject_cast<QQuickItem *>(object);
    // Null when the component failed to load or when its root is not a QQuickItem.
    if (!view) {
        out() << component.errorString() << Qt::endl;
        return 1;
    }
    component.setInitialProperties(view,
                                   {{QStringLiteral("controller"), QVariant::fromValue(&home)}});
    // Sets the visual parent only, which does not make the window the owner; the view is deleted
    // by hand below.
    view->setParentItem(window.contentItem());
    view->setSize(window.size());
    component.completeCreate();
    window.show();
    // Started after the window is shown, so the delegates are made as the messages arrive.
    inbox->start();
    if (!waitFor([&] { return inbox->messages()->count() == loaded; }, 60000))
        return 1;
    // The model's count is right before the page has been laid out and drawn; this gives the event
    // loop time for that.
    QTest::qWait(500);
    // Walk the list to its end and back.
    auto *list = view->findChild<QQuickItem *>(QStringLiteral("messageList"));
    if (list) {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTest::qWait(300);
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTest::qWait(300);
    }
    // The test server runs in this process as well, so its copy of the answer is part of the
    // figure.
    out() << "peak-rss-kib " << peakRssKib() << " (" << loaded << " loaded"
          << (list ? "" : ", list not found: not scrolled") << ")" << Qt::endl;
    // Deleted while the engine, the window and the controller it is bound to still exist; all of
    // them are locals that go only when the function returns.
    delete view;
    return 0;
}

} // namespace

// A QGuiApplication serves every mode because `memory` opens a window. A missing mode reads as an
// empty string and leads to the usage text with exit code 2.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("notify"))
        return notifyLatency(arguments.value(2, QStringLiteral("1000")).toInt());
    if (mode == QLatin1String("memory"))
        return memory(arguments.value(2, QStringLiteral("1000")).toInt());
    if (mode == QLatin1String("merge"))
        return mergeCost(arguments.value(2, QStringLiteral("10000")).toInt());
    out() << "usage: tesmo-inbox-bench notify [EVENTS] | merge [LOADED] | memory [LOADED]"
          << Qt::endl;
    return 2;
}
