// The inbox's one ledger of pages and changes, and the one summary
// notification, against the real start-up and adapters: the reference service
// pages for real (20 a page, newest first) behind a relay that holds pages and
// drops the stream; another device reads and deletes. Each case starts from an
// empty inbox with the summary gone, in one signed-in run where it can.
#include "app/startup.h"
#include "fault_proxy.h"
#include "memory_stores.h"
#include "notification_server.h"
#include "program_run.h"
#include "session/session.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tesmo;
using e2e::Run;

namespace {

const auto email = QStringLiteral("inbox@example.com");
const auto password = QStringLiteral("inbox-password-1");
const QByteArray pagePath("/api/v1/messages");
constexpr int pageSize = InboxController::pageSize;

// Every page of the service's list, in its order.
struct Listing
{
    QStringList ids;
    int total = 0;
    int all = 0;
    int unread = 0;
};

QString summaryBody(int count)
{
    return QStringLiteral("%1 条新消息").arg(count);
}

} // namespace

class TestInbox : public QObject
{
    Q_OBJECT

public:
    enum class Change
    {
        Sent,
        DeletedElsewhere,
    };
    Q_ENUM(Change)

    // When the change happens against the load-more page.
    enum class When
    {
        BeforeThePress,
        RequestHeld, // asked, not yet read by the service
        AnswerHeld,  // answered, not yet received
    };
    Q_ENUM(When)

    enum class Loss
    {
        ConnectionReset,
        ServiceRestart,
    };
    Q_ENUM(Loss)

    enum class Withdrawal
    {
        ReadElsewhere,
        DeletedElsewhere,
        OpenedHere,
        DeletedHere,
    };
    Q_ENUM(Withdrawal)

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void loadMoreListsEveryMessageOnce_data();
    void loadMoreListsEveryMessageOnce();
    void timeAwayAnnouncesOnlyWhatCameMeanwhile_data();
    void timeAwayAnnouncesOnlyWhatCameMeanwhile();
    void burstJoinsTheTimeAwaySummary();
    void summaryCountsDownAndCloses_data();
    void summaryCountsDownAndCloses();
    void cleanupTestCase();

private:
    bool startService();
    // The program started from the keychain's session.
    bool startProgram();
    QString send(const QString &title, const QString &source);
    QString deliverWhileDown(const QString &title, const QString &source);
    bool listed(const QString &id) const;
    QStringList listedIds() const;
    Listing serviceListing();
    // Page numbers of the list's requests through the relay, from request `from` on.
    QList<int> pagesAsked(qsizetype from) const;
    // Notifications shown for the message alone.
    int notified(const QString &source, const QString &title) const;
    // Summaries shown from `from` on.
    QList<test::NotificationServer::Notification> summaries(qsizetype from) const;
    bool reloaded();
    // The stream lost with the service up, `count` messages sent meanwhile,
    // the stream back: their ids.
    QStringList timeAway(int count, const QString &title);
    QString settle() { return e2e::settle(*m_run, *m_service, *m_device.client); }
    ManualTimers::Timer *reconnection() const { return m_timers.pending(LiveFeed::reconnectDelay); }
    // Whatever arrived before is out of the burst window.
    void quiet() { m_elapsedMs += 10 * NotificationService::burstWindowMs; }

    QTemporaryDir m_data;
    std::unique_ptr<service::ServiceServer> m_service;
    quint16 m_port = 0;
    std::unique_ptr<e2e::FaultProxy> m_proxy;
    QUrl m_url;
    qint64 m_userId = 0;
    int m_sent = 0;
    // The notifications' clock: it moves only when a case says.
    qint64 m_elapsedMs = 0;
    // The bursts' clock: it moves only when quiet() says.
    struct SteppedClock : Clock
    {
        explicit SteppedClock(const qint64 &now) : now(now) {}
        qint64 elapsedMs() const override { return now; }
        const qint64 &now;
    } m_clock{m_elapsedMs};
    std::unique_ptr<test::NotificationServer> m_notifications;
    ManualTimers m_timers;
    std::unique_ptr<Run> m_run;
    e2e::Device m_device;
};

bool TestInbox::startService()
{
    m_service = e2e::startService(m_data, m_port);
    return m_service != nullptr;
}

bool TestInbox::startProgram()
{
    m_run.reset();
    m_run = std::make_unique<Run>(m_timers, m_clock);
    m_run->application =
        test::run(startUp(m_run->platform, m_run->engine, m_run->lazyWindow, m_url));
    if (!m_run->application || !m_run->application->session().isSignedIn())
        return false;
    return QTest::qWaitFor([this] { return m_run->inbox(); }, 10000);
}

QString TestInbox::send(const QString &title, const QString &source)
{
    ++m_sent;
    return m_service->deliver(m_userId, title, QString(), QStringLiteral("info"), source).id;
}

QString TestInbox::deliverWhileDown(const QString &title, const QString &source)
{
    service::ServiceOptions options;
    options.fastPasswordHashing = true;
    options.databasePath = m_data.filePath(QStringLiteral("tesmo.db"));
    service::ServiceServer writer(options);
    QString error;
    if (!writer.open(&error))
        return {};
    ++m_sent;
    return writer.deliver(m_userId, title, QString(), QStringLiteral("info"), source).id;
}

bool TestInbox::listed(const QString &id) const
{
    InboxController *inbox = m_run->inbox();
    return inbox && inbox->messages()->contains(id);
}

QStringList TestInbox::listedIds() const
{
    QStringList ids;
    for (const Message &message : m_run->inbox()->messages()->items())
        ids << message.id();
    return ids;
}

Listing TestInbox::serviceListing()
{
    Listing listing;
    for (int page = 1;; ++page) {
        const MessagePage answer = test::run(m_device.client->messages(MessageQuery{.page = page}));
        for (const Message &message : answer.items)
            listing.ids << message.id();
        listing.total = answer.total;
        listing.all = answer.allTotal;
        listing.unread = answer.unreadTotal;
        if (answer.items.isEmpty() || listing.ids.size() >= answer.total)
            return listing;
    }
}

QList<int> TestInbox::pagesAsked(qsizetype from) const
{
    static const QRegularExpression pageNumber(
        QStringLiteral("^GET /api/v1/messages\\?page=(\\d+)&"));
    QList<int> pages;
    const QList<QByteArray> &requests = m_proxy->requests();
    for (qsizetype i = from; i < requests.size(); ++i) {
        const auto match = pageNumber.match(QString::fromUtf8(requests.at(i)));
        if (match.hasMatch())
            pages << match.captured(1).toInt();
    }
    return pages;
}

int TestInbox::notified(const QString &source, const QString &title) const
{
    int count = 0;
    for (const auto &notification : m_notifications->shown) {
        if (notification.summary == source + QStringLiteral(" · ") + title)
            ++count;
    }
    return count;
}

QList<test::NotificationServer::Notification> TestInbox::summaries(qsizetype from) const
{
    QList<test::NotificationServer::Notification> found;
    for (qsizetype i = from; i < m_notifications->shown.size(); ++i) {
        if (m_notifications->shown.at(i).summary == u"Tesmo")
            found << m_notifications->shown.at(i);
    }
    return found;
}

// The user's refresh: true once its first page has landed.
bool TestInbox::reloaded()
{
    InboxController *inbox = m_run->inbox();
    QSignalSpy landed(inbox, &InboxController::userChanged);
    inbox->load();
    return landed.wait(10000) || !landed.isEmpty();
}

QStringList TestInbox::timeAway(int count, const QString &title)
{
    QStringList ids;
    if (!QTest::qWaitFor([this] { return m_proxy->hasOpenStream(); }, 10000))
        return ids;
    m_proxy->resetAll();
    if (!QTest::qWaitFor([this] { return reconnection() != nullptr; }, 10000))
        return ids;
    for (int i = 1; i <= count; ++i)
        ids << send(QStringLiteral("%1 %2").arg(title).arg(i), QStringLiteral("离开"));
    // Fired here: the service may not have seen the old stream go yet.
    if (!m_timers.fire(LiveFeed::reconnectDelay))
        return {};
    const QString problem = settle();
    if (!problem.isEmpty()) {
        qWarning("%s", qPrintable(problem));
        return {};
    }
    return ids;
}

void TestInbox::initTestCase()
{
    QVERIFY(m_data.isValid());
    QVERIFY(startService());
    m_proxy = std::make_unique<e2e::FaultProxy>(m_port);
    const quint16 proxyPort = m_proxy->listen();
    QVERIFY(proxyPort);
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxyPort));
    m_userId = m_service->createUser(std::nullopt, email, QStringLiteral("收件箱"), password).id;

    m_notifications = std::make_unique<test::NotificationServer>(
        QStringList{QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());

    // The other device asks the service itself, past the relay.
    QVERIFY(
        m_device.signIn(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)), email, password));

    m_run = std::make_unique<Run>(m_timers);
    QVERIFY(e2e::signInBeforeStart(*m_run, m_url, email, password));
    QVERIFY(startProgram());
}

void TestInbox::init()
{
    if (!m_service)
        QVERIFY(startService());
    if (!m_run || !m_run->inbox())
        QVERIFY(startProgram());
    // Deleting everything also empties the summary, which then closes.
    for (;;) {
        const MessagePage page = test::run(m_device.client->messages(MessageQuery{}));
        if (page.items.isEmpty())
            break;
        for (const Message &message : page.items)
            test::run(m_device.client->deleteMessage(message.id()));
    }
    // A list longer than a page keeps more rows on arrivals: one page again,
    // once the deletions have arrived, so that no case inherits another's.
    InboxController *inbox = m_run->inbox();
    (void)QTest::qWaitFor([&] { return inbox->allTotal() == 0; }, 10000);
    QVERIFY(reloaded());
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    quiet();
}

void TestInbox::cleanup()
{
    m_proxy->holdRequests(pagePath, false);
    m_proxy->holdAnswers(pagePath, false);
}

void TestInbox::cleanupTestCase()
{
    // The keyring is the session's: the next program test starts signed out.
    if (m_run && m_run->application)
        test::run(m_run->application->session().clear());
    m_run.reset();
    m_device.client.reset();
    m_proxy.reset();
    m_notifications.reset();
    m_service.reset();
}

void TestInbox::loadMoreListsEveryMessageOnce_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<When>("when");
    QTest::newRow("listed one deleted elsewhere, then load more")
        << Change::DeletedElsewhere << When::BeforeThePress;
    QTest::newRow("listed one deleted elsewhere before the page is read")
        << Change::DeletedElsewhere << When::RequestHeld;
    QTest::newRow("listed one deleted elsewhere while the page's answer travels")
        << Change::DeletedElsewhere << When::AnswerHeld;
    QTest::newRow("sent before the page is read") << Change::Sent << When::RequestHeld;
    QTest::newRow("sent while the page's answer travels") << Change::Sent << When::AnswerHeld;
}

void TestInbox::loadMoreListsEveryMessageOnce()
{
    QFETCH(Change, change);
    QFETCH(When, when);
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    const int sent = 2 * pageSize;
    for (int i = 1; i <= sent; ++i)
        send(QStringLiteral("分页 %1").arg(i), QStringLiteral("分页"));
    QTRY_COMPARE_WITH_TIMEOUT(inbox->allTotal(), sent, 10000);
    QVERIFY(reloaded());
    QCOMPARE(inbox->messages()->count(), pageSize);
    QCOMPARE(inbox->total(), sent);
    QVERIFY(inbox->hasMore());

    const qsizetype asked = m_proxy->requests().size();
    const QString victim = inbox->messages()->at(5).id();
    // True once the client has it from the stream.
    auto happen = [&] {
        if (change == Change::Sent) {
            const QString id = send(QStringLiteral("翻页期间"), QStringLiteral("分页"));
            return QTest::qWaitFor([&] { return listed(id); }, 10000);
        }
        test::run(m_device.client->deleteMessage(victim));
        return QTest::qWaitFor([&] { return !listed(victim); }, 10000);
    };

    int presses = 0;
    switch (when) {
    case When::BeforeThePress:
        QVERIFY(happen());
        break;
    case When::RequestHeld:
        m_proxy->holdRequests(pagePath, true);
        inbox->loadMore();
        ++presses;
        QTRY_COMPARE_WITH_TIMEOUT(pagesAsked(asked).size(), 1, 10000);
        QVERIFY(happen());
        m_proxy->holdRequests(pagePath, false);
        break;
    case When::AnswerHeld:
        m_proxy->holdAnswers(pagePath, true);
        inbox->loadMore();
        ++presses;
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->heldStreamBytes() > 0, 10000);
        QVERIFY(happen());
        m_proxy->holdAnswers(pagePath, false);
        break;
    }
    // Every page landed leaves the counters at the service's, whatever it
    // saw of the change.
    auto countersTrue = [&] {
        const MessagePage figures = test::run(m_device.client->messages(MessageQuery{}));
        return inbox->total() == figures.total && inbox->allTotal() == figures.allTotal &&
               inbox->unreadTotal() == figures.unreadTotal;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!inbox->isLoadingMore(), 10000);
    QVERIFY(countersTrue());
    while (inbox->hasMore() && presses < 5) {
        inbox->loadMore();
        ++presses;
        QTRY_VERIFY_WITH_TIMEOUT(!inbox->isLoadingMore(), 10000);
        QVERIFY(countersTrue());
    }

    const Listing truth = serviceListing();
    QCOMPARE(truth.ids.size(), change == Change::Sent ? sent + 1 : sent - 1);
    QCOMPARE(listedIds(), truth.ids);
    QVERIFY(!inbox->hasMore());
    QCOMPARE(inbox->total(), truth.total);
    QCOMPARE(inbox->allTotal(), truth.all);
    QCOMPARE(inbox->unreadTotal(), truth.unread);
    // The page holding the first message not listed, never one past the end.
    QVERIFY2(presses <= 2, qPrintable(QString::number(presses)));
    const int lastPage = (truth.total + pageSize - 1) / pageSize;
    for (const int page : pagesAsked(asked))
        QVERIFY2(page <= lastPage,
                 qPrintable(QStringLiteral("page %1 of %2").arg(page).arg(lastPage)));
}

void TestInbox::timeAwayAnnouncesOnlyWhatCameMeanwhile_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<bool>("sentAfterTheClear");
    QTest::newRow("connection reset, sent before the filter is cleared")
        << Loss::ConnectionReset << false;
    QTest::newRow("service restarted, sent before the filter is cleared")
        << Loss::ServiceRestart << false;
    // The clear's page lands while no stream listens: it cannot hold what
    // comes after it.
    QTest::newRow("connection reset, sent after the filter is cleared")
        << Loss::ConnectionReset << true;
    // The clear's page fails with the service down.
    QTest::newRow("service restarted, sent after the filter is cleared")
        << Loss::ServiceRestart << true;
}

void TestInbox::timeAwayAnnouncesOnlyWhatCameMeanwhile()
{
    QFETCH(Loss, loss);
    QFETCH(bool, sentAfterTheClear);
    const QString filtered = QStringLiteral("筛选");
    const QString other = QStringLiteral("早先");

    // Unread and there before the program started; the other source's are
    // the newest, hidden by the filter when the stream goes.
    m_run.reset();
    QStringList before;
    for (int i = 1; i <= 2; ++i)
        send(QStringLiteral("筛选之前 %1").arg(m_sent + 1), filtered);
    for (int i = 1; i <= 4; ++i) {
        before << QStringLiteral("早先 %1").arg(m_sent + 1);
        send(before.constLast(), other);
    }
    QVERIFY(startProgram());
    QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    InboxController *inbox = m_run->inbox();

    QSignalSpy landed(inbox, &InboxController::userChanged);
    inbox->setSourceText(filtered);
    inbox->applyTextFilters();
    QVERIFY(landed.wait(10000) || !landed.isEmpty());
    QCOMPARE(inbox->total(), 2);
    const qsizetype shownBefore = m_notifications->shown.size();

    QTRY_VERIFY_WITH_TIMEOUT(m_proxy->hasOpenStream(), 10000);
    if (loss == Loss::ConnectionReset)
        m_proxy->resetAll();
    else
        m_service.reset();
    QTRY_VERIFY_WITH_TIMEOUT(reconnection(), 10000);

    const QString meanwhile = QStringLiteral("等待期间 %1").arg(m_sent + 1);
    QString meanwhileId;
    auto sendMeanwhile = [&] {
        meanwhileId = m_service ? send(meanwhile, filtered) : deliverWhileDown(meanwhile, filtered);
    };
    if (!sentAfterTheClear)
        sendMeanwhile();
    landed.clear();
    inbox->clearFilters();
    // Its page lands, or with the service down fails.
    QTRY_VERIFY_WITH_TIMEOUT(!landed.isEmpty() || inbox->hasFailed(), 10000);
    QVERIFY(!inbox->isFiltered());
    if (sentAfterTheClear)
        sendMeanwhile();
    QVERIFY(!meanwhileId.isEmpty());
    if (!m_service)
        QVERIFY(startService());
    QVERIFY(m_timers.fire(LiveFeed::reconnectDelay));

    problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(listed(meanwhileId));
    QTRY_COMPARE_WITH_TIMEOUT(notified(filtered, meanwhile), 1, 10000);

    // Listening again: one more arrives on its own, and by then everything
    // announced for the time away has reached the server.
    quiet();
    const QString after = QStringLiteral("之后 %1").arg(m_sent + 1);
    send(after, filtered);
    QTRY_COMPARE_WITH_TIMEOUT(notified(filtered, after), 1, 10000);
    QCOMPARE(notified(filtered, meanwhile), 1);
    for (const QString &title : std::as_const(before))
        QCOMPARE(notified(other, title), 0);
    QCOMPARE(summaries(shownBefore).size(), 0);
}

void TestInbox::burstJoinsTheTimeAwaySummary()
{
    const qsizetype shownBefore = m_notifications->shown.size();
    const int away = 5;
    const QStringList awayIds = timeAway(away, QStringLiteral("离开期间"));
    QCOMPARE(awayIds.size(), away);
    QTRY_VERIFY_WITH_TIMEOUT(!summaries(shownBefore).isEmpty(), 10000);
    QCOMPARE(summaries(shownBefore).constFirst().body, summaryBody(away));
    const uint id = summaries(shownBefore).constFirst().id;
    for (int i = 1; i <= away; ++i)
        QCOMPARE(notified(QStringLiteral("离开"), QStringLiteral("离开期间 %1").arg(i)), 0);

    // Within the burst window (the notifications' clock stands still): the
    // first few alone, the rest counted with the time away.
    const int burst = 6;
    for (int i = 1; i <= burst; ++i)
        send(QStringLiteral("连发 %1").arg(i), QStringLiteral("连发"));
    const int gathered = burst - NotificationService::burstThreshold;
    QTRY_COMPARE_WITH_TIMEOUT(summaries(shownBefore).constLast().body, summaryBody(away + gathered),
                              10000);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const auto shown = summaries(shownBefore);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown.at(i).id, id);
        if (i > 0)
            QCOMPARE(shown.at(i).replacesId, id);
    }
    for (int i = 1; i <= burst; ++i)
        QCOMPARE(notified(QStringLiteral("连发"), QStringLiteral("连发 %1").arg(i)),
                 i <= NotificationService::burstThreshold ? 1 : 0);
    QVERIFY(!m_notifications->closed.contains(id));
}

void TestInbox::summaryCountsDownAndCloses_data()
{
    QTest::addColumn<Withdrawal>("withdrawal");
    QTest::newRow("read on another device") << Withdrawal::ReadElsewhere;
    QTest::newRow("deleted on another device") << Withdrawal::DeletedElsewhere;
    QTest::newRow("opened here") << Withdrawal::OpenedHere;
    QTest::newRow("deleted here") << Withdrawal::DeletedHere;
}

void TestInbox::summaryCountsDownAndCloses()
{
    QFETCH(Withdrawal, withdrawal);
    InboxController *inbox = m_run->inbox();
    QVERIFY(inbox);
    const qsizetype shownBefore = m_notifications->shown.size();
    const int away = 5;
    const QStringList ids = timeAway(away, QStringLiteral("总结"));
    QCOMPARE(ids.size(), away);
    QTRY_VERIFY_WITH_TIMEOUT(!summaries(shownBefore).isEmpty(), 10000);
    QCOMPARE(summaries(shownBefore).constLast().body, summaryBody(away));
    const uint id = summaries(shownBefore).constLast().id;

    QSignalSpy dialogs(inbox, &InboxController::messageDialogRequested);
    QSignalSpy confirmations(inbox, &InboxController::deleteConfirmationRequested);
    // True once done, as far as the one who does it can tell.
    auto withdraw = [&](const QString &message) {
        switch (withdrawal) {
        case Withdrawal::ReadElsewhere:
            test::run(m_device.client->markRead(message));
            return true;
        case Withdrawal::DeletedElsewhere:
            test::run(m_device.client->deleteMessage(message));
            return true;
        case Withdrawal::OpenedHere: {
            const qsizetype opened = dialogs.size();
            inbox->openMessageAt(inbox->messages()->indexOf(message));
            if (!QTest::qWaitFor([&] { return dialogs.size() > opened; }, 10000))
                return false;
            inbox->messageDialogClosed();
            return true;
        }
        case Withdrawal::DeletedHere: {
            const qsizetype asked = confirmations.size();
            inbox->deleteMessageAt(inbox->messages()->indexOf(message));
            if (!QTest::qWaitFor([&] { return confirmations.size() > asked; }, 10000))
                return false;
            inbox->answerDeleteConfirmation(true);
            return QTest::qWaitFor([&] { return !listed(message); }, 10000);
        }
        }
        return false;
    };

    QVERIFY(withdraw(ids.constFirst()));
    QTRY_COMPARE_WITH_TIMEOUT(summaries(shownBefore).constLast().body, summaryBody(away - 1),
                              10000);
    QCOMPARE(summaries(shownBefore).constLast().id, id);
    QVERIFY(!m_notifications->closed.contains(id));

    // Where the summary stood when it was closed.
    qsizetype shownAtClose = -1;
    const QObject watching;
    connect(m_notifications.get(), &test::NotificationServer::NotificationClosed, &watching,
            [&](uint closed) {
                if (closed == id)
                    shownAtClose = m_notifications->shown.size();
            });
    for (qsizetype i = 1; i < ids.size(); ++i)
        QVERIFY(withdraw(ids.at(i)));
    QTRY_VERIFY_WITH_TIMEOUT(m_notifications->closed.contains(id), 10000);
    QVERIFY(shownAtClose >= 0);

    // One more, on its own: by its notification the closed summary would
    // have come back if anything still showed it.
    quiet();
    const QString after = QStringLiteral("总结之后 %1").arg(m_sent + 1);
    send(after, QStringLiteral("离开"));
    QTRY_COMPARE_WITH_TIMEOUT(notified(QStringLiteral("离开"), after), 1, 10000);
    QCOMPARE(summaries(shownAtClose).size(), 0);
    const QString problem = settle();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(TestInbox)
#include "tst_e2e_inbox.moc"
