/*
 * Runs the desktop program and its service in one process on one event loop, and checks what
 * reaches the keyring, the window and the desktop's notifications. The tests form a chain: the
 * first registers a user, and later ones go on with the same run, stored sign-in and messages.
 * Messages enter through the separate `send` program, travel over the live stream into the inbox
 * and come out again as notifications. As the service answers from this thread, waits have to keep
 * the event loop turning.
 */
#include "app/desktop_window.h"
#include "app/hidden_window_release.h"
#include "app/startup.h"
#include "inbox/notification_service.h"
#include "memory_stores.h"
#include "notification_server.h"
#include "program_run.h"
#include "session/session.h"
#include "signin/sign_in_page_controller.h"
#include "watched_timers.h"

#include <QApplication>
#include <QJsonObject>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmo;
using tesmo::e2e::Run;

namespace {

// The titles of the listed messages, newest first.
QStringList titlesOf(const InboxController &inbox)
{
    // Callers read single titles with value(0), which gives an empty string on an empty list, so a
    // comparison fails instead of the index going out of range.
    QStringList titles;
    for (const Message &message : inbox.messages()->items())
        titles << message.title();
    return titles;
}

// The item named `name` anywhere in the window's content, or null.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    // Checks the item itself, then searches its children depth first. It follows childItems(), the
    // visual tree, because an item's QObject parent can be a different object.
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// Qt Test calls the private slots in the order declared, so moving one changes what the others
// find. A failed check leaves only its own slot and the next ones still run, hence the
// QVERIFY(m_run) at the top of those that depend on an earlier start.
class TestStartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registrationStoresTokensInTheKeychain();
    void restartIsStillSignedIn();
    void newMessageRaisesADesktopNotification();
    void clickOnTheNotificationBringsTheWindowBack();
    void sentMessageAppearsLiveAndNotifies();
    void readAndDeleteOnAnotherDeviceAppearLive();
    void hiddenWindowHoldsNoViewAndComesBackAsLeft();
    void serviceRestartReconnectsAndCatchesUp();
    void notificationServerThatComesLateIsFollowed();
    void cleanupTestCase();

private:
    // Null when start-up gives no application, so callers check the result before using it.
    std::unique_ptr<Run> startRun(WindowStart start = WindowStart::Shown);
    bool startService();
    // `tesmo-service send`, the program, to the signed-in user.
    bool send(const QString &title, const QString &body);

    // Both starts of the service use this folder, which is how the user, the sending key and the
    // messages outlast the restart test.
    QTemporaryDir m_data;
    std::unique_ptr<service::ServiceServer> m_service;
    // Holds the listening port once startService() has run. m_serviceUrl is built from it only
    // once, so a restarted service has to come back on the same port.
    quint16 m_port = 0;
    QString m_sendingKey;
    QUrl m_serviceUrl;
    std::unique_ptr<test::NotificationServer> m_notifications;
    // Outlives every run: their timers come from it.
    WatchedTimers m_timers;
    std::unique_ptr<Run> m_run;
};

std::unique_ptr<Run> TestStartUp::startRun(WindowStart start)
{
    // Start-up works on the platform, engine and window that belong to the Run, so the Run has to
    // exist first and stay together with the application made from them.
    auto run = std::make_unique<Run>(m_timers);
    run->application =
        test::run(startUp(run->platform, run->engine, run->lazyWindow, m_serviceUrl, start));
    return run->application ? std::move(run) : nullptr;
}

bool TestStartUp::startService()
{
    // The new service is started before the assignment destroys an old one. On a restart the old
    // one must therefore be reset first, or both would want the same port.
    m_service = e2e::startService(m_data, m_port);
    return m_service != nullptr;
}

// A true result says nothing yet about the inbox: the message gets there over the stream, so
// callers go on with polling checks.
bool TestStartUp::send(const QString &title, const QString &body)
{
    // The stream opens before the first page, so the user record may still be on its way.
    InboxController *inbox = m_run->inbox();
    // Fails at once without an inbox. Otherwise it waits up to 20 seconds for the user record,
    // because the `--account` argument below dereferences it.
    if (!inbox || !QTest::qWaitFor([&] { return inbox->me().has_value(); }, 20000))
        return false;
    QProcess program;
    program.start(QStringLiteral(TESMO_SERVICE_PROGRAM),
                  {QStringLiteral("send"), QStringLiteral("--server"), m_serviceUrl.toString(),
                   QStringLiteral("--key"), m_sendingKey, QStringLiteral("--account"),
                   inbox->me()->account(), QStringLiteral("--title"), title,
                   QStringLiteral("--body"), body});
    // The service answers from this thread's event loop: wait without blocking it.
    if (!QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000))
        return false;
    return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

void TestStartUp::initTestCase()
{
    // The keyring is the test session's: a program test before this one may
    // have left a sign-in in it, and the first start here is signed out.
    SecureCredentialStore keychain;
    // waitFor() keeps the event loop running until each removal has finished, so the read below
    // sees the keyring after both.
    for (const QString &key : {Session::accessTokenKey, Session::refreshTokenKey})
        QCoro::waitFor(keychain.remove(key));
    QVERIFY(!QCoro::waitFor(keychain.read(Session::refreshTokenKey)).has_value());
    QVERIFY(m_data.isValid());
    QVERIFY(startService());
    m_serviceUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    // The key is what send() passes as `--key`. The first name is the sender's, which later heads
    // the notification summaries, as in "构建机器人 · 磁盘将满".
    m_sendingKey =
        m_service
            ->registerApplication(QStringLiteral("构建机器人"), QStringLiteral("构建通知"),
                                  {QStringLiteral("http://127.0.0.1:9/cb")})
            .sendingKey;

    // A server that announces body-markup reads the body as markup, so the tests expect a plain
    // "&" in a message to arrive as "&amp;".
    m_notifications = std::make_unique<test::NotificationServer>(QStringList{
        QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());
}

void TestStartUp::cleanupTestCase()
{
    // The program goes first, while the notification server and the service it talks to still
    // exist.
    m_run.reset();
    m_notifications.reset();
    m_service.reset();
}

// Begins signed out, because initTestCase() emptied the keyring, and leaves the signed-in run in
// m_run for the tests after it.
void TestStartUp::registrationStoresTokensInTheKeychain()
{
    m_run = startRun();
    QVERIFY(m_run);
    QVERIFY(m_run->window.isVisible());
    QCOMPARE(m_run->window.title(), QStringLiteral("Tesmo"));
    QCOMPARE(m_run->application->root().screen(), VarnelApp::Screen::SignIn);
    auto *page = qobject_cast<SignInPageController *>(m_run->application->root().page());
    QVERIFY(page);

    page->setMode(SignInPageController::Mode::Register);
    page->setIdentifier(QStringLiteral("e2e@example.com"));
    page->setPassword(QStringLiteral("correct-horse-42"));
    page->setName(QStringLiteral("端到端"));
    page->requestSubmit();
    // The service can answer only while this thread handles events, so the sign-in is polled for,
    // and the change of screen after it.
    QTRY_VERIFY_WITH_TIMEOUT(m_run->application->session().isSignedIn(), 20000);
    QTRY_COMPARE(m_run->application->root().screen(), VarnelApp::Screen::Home);

    // Straight from the Secret Service, not from the session's copy.
    SecureCredentialStore keychain;
    const auto access = QCoro::waitFor(keychain.read(Session::accessTokenKey));
    const auto refresh = QCoro::waitFor(keychain.read(Session::refreshTokenKey));
    // The comparisons below would also hold with both sides empty, so the stored tokens are first
    // checked to be there.
    QVERIFY(access && !access->isEmpty());
    QVERIFY(refresh && !refresh->isEmpty());
    QCOMPARE(access, m_run->application->session().accessToken());
    QCOMPARE(refresh, m_run->application->session().refreshToken());
}

void TestStartUp::restartIsStillSignedIn()
{
    QVERIFY(m_run);
    // Copied before the run is destroyed. Finding the same refresh token afterwards shows that the
    // stored sign-in was picked up and not replaced.
    const auto refresh = m_run->application->session().refreshToken();
    m_run.reset();

    // The old run was reset beforehand, since a plain assignment would start the second program
    // while the first was still alive.
    m_run = startRun();
    QVERIFY(m_run);
    // Not polled: startRun() has waited for start-up to end, and the stored tokens must have been
    // read by then.
    QVERIFY(m_run->application->session().isSignedIn());
    QCOMPARE(m_run->application->session().refreshToken(), refresh);
    QCOMPARE(m_run->application->root().screen(), VarnelApp::Screen::Home);
}

void TestStartUp::newMessageRaisesADesktopNotification()
{
    QVERIFY(m_run);
    QVERIFY(m_run->application->notifications().isEnabled());
    // The server object keeps what earlier tests showed, so here and below notifications are
    // counted from a starting value.
    const qsizetype before = m_notifications->shown.size();
    const Message record(QJsonObject{{QStringLiteral("id"), QStringLiteral("m-1")},
                                     {QStringLiteral("title"), QStringLiteral("构建失败 <b>")},
                                     {QStringLiteral("body"), QStringLiteral("main & dev")},
                                     {QStringLiteral("source_name"), QStringLiteral("CI")}});
    // The record goes straight to the notification service, past the inbox. The wait covers the
    // whole call, so the count can be compared without polling.
    QCoro::waitFor(m_run->application->notifications().showMessage(record));
    QCOMPARE(m_notifications->shown.size(), before + 1);
    const auto first = m_notifications->shown.constLast();
    QCOMPARE(first.appName, QStringLiteral("Tesmo"));
    // The summary is the source and the title joined by " · ", with "<b>" left as it stands; only
    // the body is escaped.
    QCOMPARE(first.summary, QStringLiteral("CI · 构建失败 <b>"));
    QCOMPARE(first.body, QStringLiteral("main &amp; dev"));
    QCOMPARE(first.replacesId, 0u);

    // The same message shown again replaces its notification: the first call carries the id 0, for
    // a new one, and the second the id the server gave the first.
    QCoro::waitFor(m_run->application->notifications().showMessage(record));
    QCOMPARE(m_notifications->shown.size(), before + 2);
    QCOMPARE(m_notifications->shown.constLast().replacesId, first.id);
}

void TestStartUp::clickOnTheNotificationBringsTheWindowBack()
{
    QVERIFY(m_run);
    QVERIFY(!m_notifications->shown.isEmpty());
    // Starting from a window that is really on screen makes the later return to visible mean
    // something.
    QVERIFY(QTest::qWaitForWindowExposed(&m_run->window));

    // Hidden, as the close button leaves it while a tray icon is shown (the
    // test session has no tray host, where closing quits).
    m_run->windowManager.hide();
    QTRY_VERIFY(!m_run->window.isVisible());

    // "default" is the action key that the desktop notification protocol uses for a click on the
    // notification itself. The id is that of the latest one, left by the test before.
    Q_EMIT m_notifications->ActionInvoked(m_notifications->shown.constLast().id,
                                          QStringLiteral("default"));
    QTRY_VERIFY(m_run->window.isVisible());
    // A minimized window can still count as visible, so this is checked separately.
    QVERIFY(!m_run->windowManager.isMinimized());
}

void TestStartUp::sentMessageAppearsLiveAndNotifies()
{
    QVERIFY(m_run);
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    // Listening once the service holds the stream, not when the request left.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 1, 10000);
    const int unread = inbox->unreadTotal();
    const qsizetype shown = m_notifications->shown.size();

    QVERIFY(send(QStringLiteral("磁盘将满"), QStringLiteral("/var 已用 95% & 上升")));
    // Once the total has moved, the list is compared without polling, so both must be up to date
    // by then. The notification may come later and is polled for.
    QTRY_COMPARE(inbox->unreadTotal(), unread + 1);
    QCOMPARE(titlesOf(*inbox).value(0), QStringLiteral("磁盘将满"));
    QVERIFY(inbox->messages()->at(0).isUnread());
    QTRY_COMPARE(m_notifications->shown.size(), shown + 1);
    const auto notification = m_notifications->shown.constLast();
    QCOMPARE(notification.summary, QStringLiteral("构建机器人 · 磁盘将满"));
    QCOMPARE(notification.body, QStringLiteral("/var 已用 95% &amp; 上升"));

    // A second message goes on top of the first, with a notification of its own.
    QVERIFY(send(QStringLiteral("构建完成"), QString()));
    QTRY_COMPARE(titlesOf(*inbox).value(0), QStringLiteral("构建完成"));
    QCOMPARE(titlesOf(*inbox).value(1), QStringLiteral("磁盘将满"));
    QTRY_COMPARE(m_notifications->shown.size(), shown + 2);
    // Different messages must not replace each other's notification, unlike one record shown
    // twice.
    QVERIFY(m_notifications->shown.constLast().id != notification.id);
}

void TestStartUp::readAndDeleteOnAnotherDeviceAppearLive()
{
    QVERIFY(m_run);
    InboxController *inbox = m_run->inbox();
    // Relies on the two messages left by the test before.
    QVERIFY(inbox && inbox->messages()->count() >= 2);

    // The same user signed in on another device.
    e2e::Device other;
    QVERIFY(other.signIn(m_serviceUrl, QStringLiteral("e2e@example.com"),
                         QStringLiteral("correct-horse-42")));
    ApiClient &device = *other.client;

    // A copy, because the row changes and then disappears while its id is still needed.
    const Message newest = inbox->messages()->at(0);
    const int unread = inbox->unreadTotal();
    const int all = inbox->allTotal();
    test::run(device.markRead(newest.id()));
    QTRY_COMPARE(inbox->unreadTotal(), unread - 1);
    QVERIFY(!inbox->messages()->at(0).isUnread());

    test::run(device.deleteMessage(newest.id()));
    QTRY_COMPARE(inbox->allTotal(), all - 1);
    QVERIFY(!inbox->messages()->contains(newest.id()));
    // The deleted message was already read, so the unread total must not fall twice: 2 unread of 2
    // become 1 of 2 after reading and 1 of 1 after deleting.
    QCOMPARE(inbox->unreadTotal(), unread - 1);
}

// Hidden, the window holds no view, while the stream and the notifications go
// on; shown again, the page's view is made anew with what its controllers kept.
void TestStartUp::hiddenWindowHoldsNoViewAndComesBackAsLeft()
{
    QVERIFY(m_run);
    auto *home = qobject_cast<HomeController *>(m_run->application->root().page());
    InboxController *inbox = m_run->inbox();
    QVERIFY(home && inbox);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 1, 10000);
    QVERIFY(QTest::qWaitForWindowExposed(&m_run->window));
    // The window object lives on through hiding and showing, so its content item can be kept for
    // all the searches below; only the items under it go.
    QQuickItem *content = m_run->window.contentItem();
    const auto listsUnreadOnly = [inbox] {
        const QList<Message> items = inbox->messages()->items();
        return std::all_of(items.begin(), items.end(),
                           [](const Message &message) { return message.isUnread(); });
    };
    // Section and filter are both set away from the values restored at the end, so a view rebuilt
    // with those values would be noticed.
    home->setSection(HomeController::Section::Account);
    inbox->setUnreadFilter(true);
    QTRY_VERIFY(listsUnreadOnly());
    QTRY_VERIFY(findItem(content, QStringLiteral("accountPage")));

    // Connected before hide(), so that the signal cannot be missed. The items are looked for only
    // after it has come.
    QSignalSpy released(m_run->application->hiddenWindowRelease(), &HiddenWindowRelease::released);
    m_run->windowManager.hide();
    QTRY_COMPARE(released.count(), 1);
    for (const char *name : {"homeFrame", "messagesPanel", "accountPage"})
        QVERIFY2(!findItem(content, QString::fromLatin1(name)), name);

    const qsizetype shown = m_notifications->shown.size();
    QVERIFY(send(QStringLiteral("隐藏时到达"), QString()));
    QTRY_COMPARE(titlesOf(*inbox).value(0), QStringLiteral("隐藏时到达"));
    QTRY_COMPARE(m_notifications->shown.size(), shown + 1);

    DesktopWindow::show(m_run->windowManager);
    QVERIFY(QTest::qWaitForWindowExposed(&m_run->window));
    // Not polled: the view has to be back by the time the window is exposed.
    QQuickItem *frame = findItem(content, QStringLiteral("homeFrame"));
    QVERIFY(frame);
    QVERIFY(findItem(content, QStringLiteral("accountPage")));
    // These properties are read from the new view, and the controllers are checked further down,
    // so a view that lost touch with its controllers fails here.
    QCOMPARE(frame->property("section").toInt(), 1);
    QCOMPARE(frame->property("unreadCount").toInt(), inbox->unreadTotal());
    QQuickItem *panel = findItem(content, QStringLiteral("messagesPanel"));
    QVERIFY(panel);
    QCOMPARE(panel->property("unreadOnly").toBool(), true);
    QCOMPARE(home->section(), HomeController::Section::Account);
    QVERIFY(inbox->unreadOnly());
    QCOMPARE(titlesOf(*inbox).value(0), QStringLiteral("隐藏时到达"));

    home->setSection(HomeController::Section::Messages);
    inbox->setUnreadFilter(false);
    // With the filter off both totals agree; waiting for that leaves the full list to the next
    // test.
    QTRY_COMPARE(inbox->total(), inbox->allTotal());
}

void TestStartUp::serviceRestartReconnectsAndCatchesUp()
{
    QVERIFY(m_run);
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox && m_service->events().streamCount() == 1);

    m_service.reset();
    // The pending timer shows that the client has noticed the loss, so the service returns while
    // nobody is listening to it.
    QTRY_VERIFY(m_timers.isPending(LiveFeed::reconnectDelay));
    QVERIFY(startService());
    // Arrives while the client is not listening: the reload before the
    // reconnection brings it.
    QVERIFY(send(QStringLiteral("重启期间的消息"), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(titlesOf(*inbox).value(0), QStringLiteral("重启期间的消息"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 1, 10000);
    // With the stream back, a timer still pending would mean that one more connection was planned.
    QVERIFY(!m_timers.isPending(LiveFeed::reconnectDelay));
    QVERIFY(!inbox->hasFailed());

    // The message before may have come by the reload; this one has to come over the new stream.
    QVERIFY(send(QStringLiteral("重连之后的消息"), QString()));
    QTRY_COMPARE(titlesOf(*inbox).value(0), QStringLiteral("重连之后的消息"));
}

// Started with the session, before the desktop's notification server is on
// the bus: the server that comes a few seconds later gets the next message,
// and one that goes is no longer asked.
void TestStartUp::notificationServerThatComesLateIsFollowed()
{
    // The program is stopped before its notification server, and the new run then starts with none
    // on the bus.
    m_run.reset();
    m_notifications.reset();
    m_run = startRun(WindowStart::Background);
    QVERIFY(m_run);
    NotificationService &notifications = m_run->application->notifications();
    QVERIFY(!notifications.isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return m_run->inbox() && m_run->inbox()->me(); }, 20000));

    // Lets start-up pass with no server present, so that the service has to notice a later
    // arrival.
    QTest::qWait(3000);
    m_notifications = std::make_unique<test::NotificationServer>(
        QStringList{QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());
    QTRY_VERIFY(notifications.isEnabled());
    QVERIFY(send(QStringLiteral("来晚的通知服务"), QStringLiteral("也收到了")));
    // A new server object counts from zero, so exactly one also means that no older message was
    // shown again.
    QTRY_COMPARE(m_notifications->shown.size(), 1);
    QCOMPARE(m_notifications->shown.constFirst().body, QStringLiteral("也收到了"));

    m_notifications.reset();
    QTRY_VERIFY(!notifications.isEnabled());
}

QTEST_MAIN(TestStartUp)
#include "tst_e2e_startup.moc"
