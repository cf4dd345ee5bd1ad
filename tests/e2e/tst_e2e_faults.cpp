// The ways a network, the service and the keyring fail, against the real
// start-up and adapters, with the client reaching the service through a
// loopback relay that breaks on demand. After each fault the client's list
// and counters equal the service's, and what was sent during and after the
// fault is there.
#include "api/message_event_stream.h"
#include "app/startup.h"
#include "base/secrets.h"
#include "fault_proxy.h"
#include "memory_stores.h"
#include "notification_server.h"
#include "program_run.h"
#include "session/session.h"
#include "session_keyring.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tesmo;
using e2e::Run;
using namespace tesmo::test::keyring;

namespace {

// What the keychain itself holds of the session, read afresh.
QStringList storedTokens()
{
    SecureCredentialStore keychain;
    QStringList stored;
    for (const QString &key : {Session::accessTokenKey, Session::refreshTokenKey}) {
        if (const auto value = test::run(keychain.read(key)))
            stored << *value;
    }
    return stored;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

public:
    enum class StreamFault
    {
        ServiceRestart,
        ConnectionReset,
        InvalidUtf8,
        EndlessLine,
        HalfOpen,
    };
    Q_ENUM(StreamFault)

    enum class Keyring
    {
        Present,
        Locked,
        Gone,
    };
    Q_ENUM(Keyring)

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void streamFaultLosesNothing_data();
    void streamFaultLosesNothing();
    void messageBeforeTheFirstPageIsKept();
    void eventDuringAHeldPageSurvivesIt();
    void timeAwayIsAnnounced_data();
    void timeAwayIsAnnounced();
    void silentStreamAfterKeepAlivesIsReplaced();
    void aFloodBecomesOneSummary();
    void expiredTokenStormRefreshesOnce();
    void refusedRefreshSignsOutAndForgetsTheTokens_data();
    void refusedRefreshSignsOutAndForgetsTheTokens();
    void lostRefreshAnswerKeepsTheSignIn();
    void refreshAnsweredAfterSignOutStaysSignedOut_data();
    void refreshAnsweredAfterSignOutStaysSignedOut();
    void keyringUnavailableAtStart_data();
    void keyringUnavailableAtStart();
    void keyringUnavailableWhileRunning_data();
    void keyringUnavailableWhileRunning();
    void cleanupTestCase();

private:
    bool startService();
    // Signs in into the keychain, as an earlier run left it, and starts the program.
    bool startSignedIn();
    // Delivers a message to the user; its id.
    QString send(const QString &title);
    bool listed(const QString &id) const;
    // How many desktop notifications the message raised.
    int notified(const QString &title) const;
    // How many summaries ("N 条新消息") were shown with that body.
    int summarised(const QString &body) const;
    // Requests for a page of the list that went through the relay.
    int pageRequests() const;
    // Delivered while no service listens, through a second instance of its own.
    QString deliverWhileDown(const QString &title);
    QString settle() { return e2e::settle(*m_run, *m_service, *m_device.client); }
    // The pending reconnection, if one is.
    ManualTimers::Timer *reconnection() const { return m_timers.pending(LiveFeed::reconnectDelay); }
    // The stream's silence watchdog once it has learnt the service's
    // keep-alive (a second, give or take a loaded machine's lag): the one
    // pending wait of about that many seconds.
    ManualTimers::Timer *silenceWatchdog() const
    {
        using namespace std::chrono_literals;
        ManualTimers::Timer *found = nullptr;
        for (ManualTimers::Timer *timer : m_timers.active()) {
            if (timer->delay() < LiveFeed::silentIntervals * 750ms ||
                timer->delay() > LiveFeed::silentIntervals * 1250ms)
                continue;
            if (found)
                return nullptr;
            found = timer;
        }
        return found;
    }
    // The service's clock moves past the access tokens' lifetime.
    void expireAccessTokens() { m_clockSkew += m_accessTtl + 60; }
    // The inbox reloads at once: its requests meet the service with the
    // tokens the client has. False when no reconnection was pending.
    bool reload()
    {
        Q_EMIT m_run->wake.woke();
        return m_timers.fire(LiveFeed::reconnectDelay);
    }
    // Makes the keyring unavailable the given way; true when it is.
    bool takeKeyringAway(Keyring fault);
    bool bringKeyringBack(Keyring fault);

    QTemporaryDir m_data;
    std::unique_ptr<service::ServiceServer> m_service;
    quint16 m_port = 0;
    std::unique_ptr<e2e::FaultProxy> m_proxy;
    QUrl m_url;
    qint64 m_userId = 0;
    qint64 m_clockSkew = 0;
    const int m_accessTtl = 3600;
    int m_sent = 0;
    QElapsedTimer m_sinceSend;
    std::unique_ptr<test::NotificationServer> m_notifications;
    // Outlives every run: their timers come from it.
    ManualTimers m_timers;
    std::unique_ptr<Run> m_run;
    e2e::Device m_device;
};

const auto email = QStringLiteral("faults@example.com");
const auto password = QStringLiteral("faults-password-1");

bool TestFaults::startService()
{
    service::ServiceOptions options;
    options.accessTtlSeconds = m_accessTtl;
    options.clock = [this] { return QDateTime::currentDateTimeUtc().addSecs(m_clockSkew); };
    m_service = e2e::startService(m_data, m_port, options);
    return m_service != nullptr;
}

bool TestFaults::startSignedIn()
{
    m_run.reset();
    m_run = std::make_unique<Run>(m_timers);
    if (!e2e::signInBeforeStart(*m_run, m_url, email, password))
        return false;
    m_run->application =
        test::run(startUp(m_run->platform, m_run->engine, m_run->lazyWindow, m_url));
    return m_run->application && QTest::qWaitFor([this] { return m_run->inbox(); }, 10000);
}

QString TestFaults::send(const QString &title)
{
    // More than three new messages within two seconds are a burst, summarised
    // on the desktop; these cases count each message's own notification.
    QTest::qWait(int(std::max<qint64>(0, 700 - m_sinceSend.elapsed())));
    m_sinceSend.restart();
    ++m_sent;
    return m_service
        ->deliver(m_userId, title, QStringLiteral("正文 %1").arg(m_sent), QStringLiteral("info"),
                  QStringLiteral("故障"))
        .id;
}

bool TestFaults::listed(const QString &id) const
{
    InboxController *inbox = m_run->inbox();
    return inbox && inbox->messages()->contains(id);
}

int TestFaults::notified(const QString &title) const
{
    int count = 0;
    for (const auto &notification : m_notifications->shown) {
        if (notification.summary == QStringLiteral("故障 · ") + title)
            ++count;
    }
    return count;
}

int TestFaults::summarised(const QString &body) const
{
    int count = 0;
    for (const auto &notification : m_notifications->shown) {
        if (notification.summary == QStringLiteral("Tesmo") && notification.body == body)
            ++count;
    }
    return count;
}

int TestFaults::pageRequests() const
{
    int count = 0;
    for (const QByteArray &line : m_proxy->requests()) {
        if (line.startsWith("GET /api/v1/messages?"))
            ++count;
    }
    return count;
}

QString TestFaults::deliverWhileDown(const QString &title)
{
    service::ServiceOptions options;
    options.fastPasswordHashing = true;
    options.databasePath = m_data.filePath(QStringLiteral("tesmo.db"));
    service::ServiceServer writer(options);
    QString error;
    if (!writer.open(&error))
        return {};
    ++m_sent;
    return writer
        .deliver(m_userId, title, QString(), QStringLiteral("info"), QStringLiteral("故障"))
        .id;
}

void TestFaults::initTestCase()
{
    // From the last send or the last notification, whichever came later.
    m_sinceSend.start();
    QVERIFY(m_data.isValid());
    QVERIFY(startService());
    m_proxy = std::make_unique<e2e::FaultProxy>(m_port);
    const quint16 proxyPort = m_proxy->listen();
    QVERIFY(proxyPort);
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxyPort));
    m_userId = m_service->createUser(std::nullopt, email, QStringLiteral("故障"), password).id;

    m_notifications = std::make_unique<test::NotificationServer>(
        QStringList{QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());
    connect(m_notifications.get(), &test::NotificationServer::notified, this,
            [this] { m_sinceSend.restart(); });

    // Another device of the user asks the service itself, not through the relay.
    QVERIFY(
        m_device.signIn(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)), email, password));
    send(QStringLiteral("第一条"));
}

void TestFaults::init()
{
    QVERIFY(keyringRunning() && !keyringLocked());
    if (!m_run || !m_run->application || !m_run->application->session().isSignedIn())
        QVERIFY(startSignedIn());
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestFaults::cleanup()
{
    // A failed case leaves the keyring as the next one needs it.
    if (!keyringRunning())
        QVERIFY(startKeyring());
    if (keyringLocked())
        QVERIFY(unlockKeyring());
}

void TestFaults::cleanupTestCase()
{
    // The keyring is the session's: the next program test starts signed out,
    // whichever case ran last and whatever it left.
    if (m_run && m_run->application && keyringRunning() && !keyringLocked())
        test::run(m_run->application->session().clear());
    m_run.reset();
    if (keyringRunning() && !keyringLocked()) {
        SecureCredentialStore keychain;
        for (const QString &key : {Session::accessTokenKey, Session::refreshTokenKey})
            test::run(keychain.remove(key));
    }
    m_device.client.reset();
    m_proxy.reset();
    m_notifications.reset();
    m_service.reset();
}

void TestFaults::streamFaultLosesNothing_data()
{
    QTest::addColumn<StreamFault>("fault");
    QTest::newRow("service restarted") << StreamFault::ServiceRestart;
    QTest::newRow("connection reset") << StreamFault::ConnectionReset;
    QTest::newRow("invalid UTF-8") << StreamFault::InvalidUtf8;
    QTest::newRow("10 MB line") << StreamFault::EndlessLine;
    QTest::newRow("half-open, then woke") << StreamFault::HalfOpen;
}

void TestFaults::streamFaultLosesNothing()
{
    QFETCH(StreamFault, fault);
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->hasOpenStream(), 10000);
    const QString during = QStringLiteral("故障期间 %1").arg(m_sent + 1);
    QString duringId;

    switch (fault) {
    case StreamFault::ServiceRestart: {
        const QString database = m_service->options().databasePath;
        m_service.reset();
        QTRY_VERIFY_WITH_TIMEOUT(reconnection(), 10000);
        {
            // Stored while no service answers (the sending side's own instance).
            service::ServiceOptions options;
            options.fastPasswordHashing = true;
            options.databasePath = database;
            service::ServiceServer writer(options);
            QString error;
            QVERIFY2(writer.open(&error), qPrintable(error));
            ++m_sent;
            duringId = writer
                           .deliver(m_userId, during, QString(), QStringLiteral("info"),
                                    QStringLiteral("故障"))
                           .id;
        }
        QVERIFY(startService());
        break;
    }
    case StreamFault::ConnectionReset:
        m_proxy->resetAll();
        QTRY_VERIFY_WITH_TIMEOUT(reconnection(), 10000);
        duringId = send(during);
        break;
    case StreamFault::InvalidUtf8:
        m_proxy->injectIntoStreams(
            "event: message.created\ndata: {\"title\":\"\xc3\x28\xff\"}\n\n");
        QTRY_VERIFY_WITH_TIMEOUT(reconnection(), 10000);
        duringId = send(during);
        break;
    case StreamFault::EndlessLine:
        m_proxy->injectIntoStreams("data: " + QByteArray(10 << 20, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT(reconnection(), 20000);
        duringId = send(during);
        break;
    case StreamFault::HalfOpen:
        m_proxy->freezeAll();
        // Sent into the dead line: the client cannot know until told it woke.
        duringId = send(during);
        QVERIFY(!reconnection());
        Q_EMIT m_run->wake.woke();
        QVERIFY(reconnection());
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (ManualTimers::Timer *pending = reconnection())
                    pending->fire();
                return m_proxy->hasOpenStream();
            },
            15000));
        // The service's end of the dead line goes away as a keepalive finds it.
        m_proxy->releaseFrozen();
        break;
    }

    QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(duringId));

    // Listening again: the next message arrives live and is notified.
    const QString after = QStringLiteral("故障之后 %1").arg(m_sent + 1);
    const QString afterId = send(after);
    QTRY_VERIFY_WITH_TIMEOUT(listed(afterId), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(notified(after), 1, 10000);
    problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(notified(after), 1);
}

void TestFaults::messageBeforeTheFirstPageIsKept()
{
    // A new start whose stream is registered with the service, but whose
    // head is still on its way: the page is not asked for yet.
    m_proxy->holdStreamAnswers(true);
    QVERIFY(startSignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->heldStreamBytes() > 0, 10000);
    const int pages = pageRequests();
    QTest::qWait(200);
    QCOMPARE(pageRequests(), pages);

    const QString between = QStringLiteral("开头之间 %1").arg(m_sent + 1);
    const QString betweenId = send(between);
    m_proxy->holdStreamAnswers(false);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(betweenId));
    QTRY_COMPARE_WITH_TIMEOUT(notified(between), 1, 10000);
}

void TestFaults::eventDuringAHeldPageSurvivesIt()
{
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->hasOpenStream(), 10000);
    const QByteArray pagePath("/api/v1/messages");
    m_proxy->holdAnswers(pagePath, true);
    const int pages = pageRequests();
    inbox->load();
    // The service has answered (its snapshot is taken) before the message exists.
    QTRY_VERIFY_WITH_TIMEOUT(pageRequests() > pages && m_proxy->heldStreamBytes() > 0, 10000);
    const QString during = QStringLiteral("加载期间 %1").arg(m_sent + 1);
    const QString duringId = send(during);
    QTRY_VERIFY_WITH_TIMEOUT(listed(duringId), 10000);
    m_proxy->holdAnswers(pagePath, false);
    QTRY_VERIFY_WITH_TIMEOUT(!inbox->isLoading(), 10000);
    QVERIFY(listed(duringId));
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The notification server reads its calls on its own connection: on a
    // loaded machine the call may still be on the bus.
    QTRY_COMPARE_WITH_TIMEOUT(notified(during), 1, 5000);
    QTest::qWait(100);
    QCOMPARE(notified(during), 1);
}

void TestFaults::timeAwayIsAnnounced_data()
{
    QTest::addColumn<int>("missed");
    QTest::newRow("two: each its own") << 2;
    QTest::newRow("five: one summary") << 5;
}

void TestFaults::timeAwayIsAnnounced()
{
    QFETCH(int, missed);
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->hasOpenStream(), 10000);
    m_service.reset();
    QTRY_VERIFY_WITH_TIMEOUT(reconnection(), 10000);
    QStringList titles;
    QStringList ids;
    for (int i = 0; i < missed; ++i) {
        titles << QStringLiteral("离线期间 %1").arg(m_sent + 1);
        ids << deliverWhileDown(titles.constLast());
        QVERIFY(!ids.constLast().isEmpty());
    }
    QVERIFY(startService());
    const int summaries = summarised(QStringLiteral("%1 条新消息").arg(missed));
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    for (const QString &id : std::as_const(ids))
        QVERIFY(listed(id));
    if (missed <= 3) {
        for (const QString &title : std::as_const(titles))
            QTRY_COMPARE_WITH_TIMEOUT(notified(title), 1, 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(summarised(QStringLiteral("%1 条新消息").arg(missed)),
                                  summaries + 1, 10000);
        for (const QString &title : std::as_const(titles))
            QCOMPARE(notified(title), 0);
    }
}

void TestFaults::silentStreamAfterKeepAlivesIsReplaced()
{
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->hasOpenStream(), 10000);
    // The service sends a keep-alive every second; two alike intervals teach
    // the client theirs. Five seconds leave room on a loaded machine.
    QTest::qWait(5000);
    m_proxy->freezeAll();
    const QString during = QStringLiteral("静默期间 %1").arg(m_sent + 1);
    const QString duringId = send(during);
    // No wake, no network signal: the silence alone gives it away.
    ManualTimers::Timer *silence = silenceWatchdog();
    QVERIFY(silence);
    QVERIFY(silence->fire());
    QVERIFY(reconnection());
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    m_proxy->releaseFrozen();
    QVERIFY(listed(duringId));
    QTRY_COMPARE_WITH_TIMEOUT(notified(during), 1, 10000);
}

void TestFaults::aFloodBecomesOneSummary()
{
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->hasOpenStream(), 10000);
    QTest::qWait(2100); // whatever came before is no part of this burst
    // The summary counts on while anything it counted is unread: read it all,
    // so that this flood's count starts from none.
    for (;;) {
        const MessagePage unread =
            test::run(m_device.client->messages(MessageQuery{.unreadOnly = true}));
        if (unread.items.isEmpty())
            break;
        for (const Message &message : unread.items)
            test::run(m_device.client->markRead(message.id()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(inbox->unreadTotal(), 0, 10000);
    const qsizetype before = m_notifications->shown.size();
    const int allBefore = inbox->allTotal();
    const int flood = 300;
    QString lastId;
    for (int i = 0; i < flood; ++i) {
        ++m_sent;
        lastId = m_service
                     ->deliver(m_userId, QStringLiteral("洪水 %1").arg(i + 1), QString(),
                               QStringLiteral("info"), QStringLiteral("故障"))
                     .id;
    }
    QTRY_COMPARE_WITH_TIMEOUT(inbox->allTotal(), allBefore + flood, 20000);
    QVERIFY(listed(lastId));
    const QString summary = QStringLiteral("%1 条新消息").arg(flood - 3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_notifications->shown.isEmpty() &&
                                 m_notifications->shown.constLast().body == summary,
                             10000);
    QTest::qWait(200);
    // Three on their own, then one summary replaced in place.
    QSet<uint> distinct;
    QStringList alone;
    for (qsizetype i = before; i < m_notifications->shown.size(); ++i) {
        const auto &notification = m_notifications->shown.at(i);
        distinct.insert(notification.id);
        if (notification.summary != u"Tesmo")
            alone << notification.summary;
    }
    QCOMPARE(alone, QStringList({QStringLiteral("故障 · 洪水 1"), QStringLiteral("故障 · 洪水 2"),
                                 QStringLiteral("故障 · 洪水 3")}));
    QCOMPARE(distinct.size(), 4);
    QCOMPARE(m_notifications->shown.constLast().summary, QStringLiteral("Tesmo"));
    QCOMPARE(m_notifications->shown.constLast().body, summary);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestFaults::expiredTokenStormRefreshesOnce()
{
    QVERIFY(m_run->inbox());
    Session &session = m_run->application->session();
    ApiClient &api = m_run->application->root().api();
    const auto expired = session.accessToken();
    const int refreshes = m_proxy->requestsTo("/api/v1/auth/refresh");
    expireAccessTokens();

    // A second stream's 401 waits in the relay until the refresh is over: it
    // was asked with the old token, and must not refresh once more.
    std::unique_ptr<MessageEventStream> stream(api.messageEvents());
    QStringList arrived;
    connect(stream.get(), &MessageEventStream::messageEvent, this,
            [&arrived](const MessageEvent &event) {
                arrived << event.data.value(QStringLiteral("id")).toString();
            });
    QSignalSpy failures(stream.get(), &MessageEventStream::failed);
    m_proxy->holdStreamAnswers(true);
    stream->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->heldStreamBytes() > 0, 10000);

    // Many requests at once, each answered 401, the inbox reloading among them.
    QVERIFY(reload());
    std::vector<QCoro::Task<User>> users;
    std::vector<QCoro::Task<MessagePage>> pages;
    for (int i = 0; i < 8; ++i) {
        users.push_back(api.me());
        pages.push_back(api.messages(MessageQuery{}));
    }
    for (auto &task : users)
        QCOMPARE(test::run(std::move(task)).email(), email);
    for (auto &task : pages)
        QVERIFY(test::run(std::move(task)).allTotal > 0);

    m_proxy->holdStreamAnswers(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 2, 10000);
    const QString live = send(QStringLiteral("风暴之后 %1").arg(m_sent + 1));
    QTRY_VERIFY_WITH_TIMEOUT(arrived.contains(live), 10000);
    QVERIFY(failures.isEmpty());
    stream.reset();

    QCOMPARE(m_proxy->requestsTo("/api/v1/auth/refresh") - refreshes, 1);
    QVERIFY(session.isSignedIn());
    QVERIFY(session.accessToken() != expired);
    QCOMPARE(storedTokens(), QStringList({*session.accessToken(), *session.refreshToken()}));

    const QString after = QStringLiteral("换证之后 %1").arg(m_sent + 1);
    const QString afterId = send(after);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(afterId));
}

void TestFaults::refusedRefreshSignsOutAndForgetsTheTokens_data()
{
    QTest::addColumn<Keyring>("keyring");
    QTest::newRow("keyring there") << Keyring::Present;
    QTest::newRow("keyring locked meanwhile") << Keyring::Locked;
    QTest::newRow("keyring gone meanwhile") << Keyring::Gone;
}

void TestFaults::refusedRefreshSignsOutAndForgetsTheTokens()
{
    QFETCH(Keyring, keyring);
    Session &session = m_run->application->session();
    QCOMPARE(storedTokens().size(), 2);
    const auto record =
        m_service->store().tokens().refresh(service::secrets::tokenHash(*session.refreshToken()));
    QVERIFY(record);
    m_service->store().tokens().revokeFamily(record->family);

    // The next request finds its token refused, and then the refresh.
    QVERIFY(takeKeyringAway(keyring));
    const int refreshes = m_proxy->requestsTo("/api/v1/auth/refresh");
    QVERIFY(reload());
    if (keyring != Keyring::Present) {
        // The tokens cannot be deleted: the client stays as signed in as its
        // keychain, and tries again later.
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->requestsTo("/api/v1/auth/refresh") > refreshes, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_run->inbox() && reconnection(), 10000);
        QVERIFY(session.isSignedIn());
        const QStringList held{*session.accessToken(), *session.refreshToken()};
        QVERIFY(bringKeyringBack(keyring));
        // The clear that waited for the keychain may run as soon as it is back;
        // until then the keychain still holds the pair, never a part of it.
        const QStringList stored = storedTokens();
        QVERIFY2(stored.isEmpty() || stored == held, qPrintable(stored.join(u',')));
        if (InboxController *inbox = m_run->inbox(); inbox && session.isSignedIn())
            QVERIFY(m_timers.fire(LiveFeed::reconnectDelay));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!session.isSignedIn(), 10000);
    QTRY_COMPARE(m_run->application->root().screen(), VarnelApp::Screen::SignIn);
    QCOMPARE(storedTokens(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 0, 10000);
}

// The service rotates the pair, and the connection drops before its answer
// reaches the client: asked again with the same token, the service gives the
// same new pair, and the user stays signed in.
void TestFaults::lostRefreshAnswerKeepsTheSignIn()
{
    Session &session = m_run->application->session();
    const QByteArray refreshPath = "/api/v1/auth/refresh";
    const QString before = *session.refreshToken();
    const int refreshes = m_proxy->requestsTo(refreshPath);
    const int lost = m_proxy->lostAnswers();
    expireAccessTokens();
    // Qt sends a POST whose connection closed unanswered again by itself:
    // those answers are lost too, until the client pauses to ask again.
    m_proxy->loseAnswers(refreshPath, 100);
    QVERIFY(reload());
    const std::chrono::milliseconds firstPause = ApiClient::refreshRetryDelays[0];
    QTRY_VERIFY_WITH_TIMEOUT(m_timers.pending(firstPause), 10000);
    m_proxy->loseAnswers(refreshPath, 0);
    QVERIFY(m_proxy->lostAnswers() > lost);
    const auto rotated = m_service->store().tokens().refresh(service::secrets::tokenHash(before));
    QVERIFY(rotated && rotated->rotated);
    QCOMPARE(session.refreshToken(), std::optional<QString>(before));

    QVERIFY(m_timers.fire(firstPause));
    QTRY_VERIFY_WITH_TIMEOUT(session.refreshToken() != before, 10000);
    QVERIFY(m_proxy->requestsTo(refreshPath) >= refreshes + 2);
    QVERIFY(session.isSignedIn());
    const auto current = m_service->store().tokens().refresh(
        service::secrets::tokenHash(session.refreshToken().value_or(QString())));
    QVERIFY(current);
    QVERIFY(!current->rotated && !current->revoked);
    QCOMPARE(current->family, rotated->family);
    QTRY_COMPARE_WITH_TIMEOUT(
        storedTokens(), QStringList({*session.accessToken(), *session.refreshToken()}), 10000);

    const QString after = QStringLiteral("答复丢失之后 %1").arg(m_sent + 1);
    const QString afterId = send(after);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(afterId));
    QTRY_COMPARE_WITH_TIMEOUT(notified(after), 1, 10000);
    QCOMPARE(m_run->application->root().screen(), VarnelApp::Screen::Home);
}

void TestFaults::refreshAnsweredAfterSignOutStaysSignedOut_data()
{
    QTest::addColumn<bool>("signedOut");
    QTest::newRow("while the keychain forgets the pair") << false;
    QTest::newRow("once signed out") << true;
}

// The refresh's answer arrives after the user chose to sign out: the new
// pair belongs to nobody, and nothing of it is kept or shown.
void TestFaults::refreshAnsweredAfterSignOutStaysSignedOut()
{
    QFETCH(bool, signedOut);
    Session &session = m_run->application->session();
    VarnelApp &root = m_run->application->root();
    const QByteArray refreshPath = "/api/v1/auth/refresh";
    const QByteArray logoutPath = "/api/v1/auth/logout";
    expireAccessTokens();
    m_proxy->holdAnswers(refreshPath, true);
    QVERIFY(reload());
    // The service has rotated the pair; the answer waits in the relay.
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->holdsAnswer(refreshPath), 10000);

    QList<VarnelApp::Screen> screens;
    connect(&root, &VarnelApp::pageChanged, this, [&] { screens << root.screen(); });
    auto *home = qobject_cast<HomeController *>(root.page());
    QVERIFY(home);
    m_proxy->holdAnswers(logoutPath, true);
    home->logout();
    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->holdsAnswer(logoutPath), 10000);
    m_proxy->holdAnswers(logoutPath, false);
    // The client has read the service's word on the sign-out and forgets
    // the pair now.
    QTRY_COMPARE_WITH_TIMEOUT(m_proxy->openTo(logoutPath), 0, 10000);
    if (signedOut)
        QTRY_VERIFY_WITH_TIMEOUT(!session.isSignedIn(), 10000);

    m_proxy->holdAnswers(refreshPath, false);
    // Joins the refresh on its way, and returns once it has ended.
    QCOMPARE(test::run(root.api().refresh()), false);
    QTRY_VERIFY_WITH_TIMEOUT(!session.isSignedIn(), 10000);
    QCOMPARE(root.screen(), VarnelApp::Screen::SignIn);
    QVERIFY(!screens.contains(VarnelApp::Screen::Home));
    QCOMPARE(storedTokens(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 0, 10000);
    QVERIFY(!session.isSignedIn());
    QCOMPARE(storedTokens(), QStringList());
}

void TestFaults::keyringUnavailableAtStart_data()
{
    QTest::addColumn<Keyring>("fault");
    QTest::newRow("locked") << Keyring::Locked;
    QTest::newRow("gone") << Keyring::Gone;
}

bool TestFaults::takeKeyringAway(Keyring fault)
{
    switch (fault) {
    case Keyring::Present:
        return true;
    case Keyring::Locked:
        return lockKeyring();
    case Keyring::Gone:
        return stopKeyring();
    }
    return false;
}

bool TestFaults::bringKeyringBack(Keyring fault)
{
    switch (fault) {
    case Keyring::Present:
        return true;
    case Keyring::Locked:
        return unlockKeyring();
    case Keyring::Gone:
        return startKeyring();
    }
    return false;
}

void TestFaults::keyringUnavailableAtStart()
{
    QFETCH(Keyring, fault);
    const QStringList tokens = storedTokens();
    QCOMPARE(tokens.size(), 2);
    m_run.reset();

    // Start-up fails with a keychain error (the host shows why), rather than
    // taking the unreadable keychain for a signed-out one.
    QVERIFY(takeKeyringAway(fault));
    auto broken = std::make_unique<Run>(m_timers);
    const std::exception_ptr error =
        test::failureOf(startUp(broken->platform, broken->engine, broken->lazyWindow, m_url));
    QVERIFY(error);
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &) {
    } catch (const std::exception &other) {
        QFAIL(other.what());
    }
    broken.reset();

    QVERIFY(bringKeyringBack(fault));
    QCOMPARE(storedTokens(), tokens);
    m_run = std::make_unique<Run>(m_timers);
    m_run->application =
        test::run(startUp(m_run->platform, m_run->engine, m_run->lazyWindow, m_url));
    QVERIFY(m_run->application);
    QVERIFY(m_run->application->session().isSignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(m_run->inbox(), 10000);
    const QString afterId = send(QStringLiteral("钥匙串回来之后 %1").arg(m_sent + 1));
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(afterId));
}

void TestFaults::keyringUnavailableWhileRunning_data()
{
    keyringUnavailableAtStart_data();
}

void TestFaults::keyringUnavailableWhileRunning()
{
    QFETCH(Keyring, fault);
    Session &session = m_run->application->session();
    ApiClient &api = m_run->application->root().api();
    QCOMPARE(storedTokens().size(), 2);
    const QByteArray refreshPath = "/api/v1/auth/refresh";

    // A refresh falls due while the keychain cannot take the new tokens: the
    // service has rotated them, so the client goes on with the new pair and
    // keeps it until the keychain is back.
    QVERIFY(takeKeyringAway(fault));
    expireAccessTokens();
    const QString whileAwayId = send(QStringLiteral("钥匙串不在时 %1").arg(m_sent + 1));
    const int refreshes = m_proxy->requestsTo(refreshPath);
    const auto first = session.refreshToken();
    QCOMPARE(test::run(api.me()).email(), email);
    QCOMPARE(m_proxy->requestsTo(refreshPath), refreshes + 1);
    QVERIFY(session.isSignedIn());
    QVERIFY(session.refreshToken() != first);
    QVERIFY(session.hasUnsavedPair());

    // A second refresh meanwhile sends the newest token, which the service
    // takes: no replay.
    expireAccessTokens();
    QCOMPARE(test::run(api.me()).email(), email);
    QCOMPARE(m_proxy->requestsTo(refreshPath), refreshes + 2);
    QVERIFY(session.isSignedIn());
    QVERIFY(session.hasUnsavedPair());

    // Back again, the keychain gets the service's newest pair unasked.
    QVERIFY(bringKeyringBack(fault));
    QTRY_VERIFY_WITH_TIMEOUT(!session.hasUnsavedPair(), 10000);
    const QStringList stored = storedTokens();
    QCOMPARE(stored, QStringList({*session.accessToken(), *session.refreshToken()}));
    const auto record =
        m_service->store().tokens().refresh(service::secrets::tokenHash(stored.value(1)));
    QVERIFY(record);
    QVERIFY(!record->rotated && !record->revoked);
    QVERIFY(session.isSignedIn());
    QCOMPARE(m_run->application->root().screen(), VarnelApp::Screen::Home);

    // A program started from the keychain alone stays signed in, and its
    // refresh is taken.
    m_run.reset();
    m_run = std::make_unique<Run>(m_timers);
    m_run->application =
        test::run(startUp(m_run->platform, m_run->engine, m_run->lazyWindow, m_url));
    QVERIFY(m_run->application);
    QVERIFY(m_run->application->session().isSignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(m_run->inbox(), 10000);
    expireAccessTokens();
    QCOMPARE(test::run(m_run->application->root().api().me()).email(), email);
    Session &restarted = m_run->application->session();
    QVERIFY(restarted.isSignedIn());
    // The comparison reads the keychain with the event loop running: a write
    // still under way there is let finish.
    QTRY_VERIFY_WITH_TIMEOUT(!restarted.hasUnsavedPair(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        storedTokens(), QStringList({*restarted.accessToken(), *restarted.refreshToken()}), 10000);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(whileAwayId));
}

QTEST_MAIN(TestFaults)
#include "tst_e2e_faults.moc"
