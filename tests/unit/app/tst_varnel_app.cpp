/*
 * Drives VarnelApp with a fake clock, timers fired by hand and a local HTTP server. One half
 * checks the daily token renewal: when a refresh is sent, and how long the next check waits after
 * success, failure, sleep or a changed clock. The other half checks which screen and page follow
 * from the session and an incoming link, and when a page is kept or replaced. Fixture builds the
 * session and then the app; a test adjusts store, routes or links, calls app->start(), moves the
 * clock or fires a timer, and compares the delay and the number of refresh requests. The process's
 * time zone is shared by the tests, so one that changes it must put it back.
 */
#include "api/api_client.h"
#include "app/desktop_window.h"
#include "app/varnel_app.h"
#include "consent/consent_page_controller.h"
#include "fake_platform.h"
#include "home/home_controller.h"
#include "inbox/notification_service.h"
#include "local_zone.h"
#include "manual_timers.h"
#include "memory_stores.h"
#include "platform/local_date.h"
#include "quick_account/quick_account_page_controller.h"
#include "session/session.h"
#include "test_http_server.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace tesmo;
using namespace tesmo::fakes;
using namespace tesmo::test;
using namespace std::chrono_literals;

// Lets an Answer be stored in a QVariant, which the test data column in
// failedRefreshRetriesEvery15Minutes needs.
Q_DECLARE_METATYPE(tesmo::test::Answer)

namespace {

// The tests run with TZ=Asia/Shanghai (no daylight saving time), so every
// local day is 24 hours long.
QDateTime local(int y, int m, int d, int h = 0, int min = 0, int s = 0, int ms = 0)
{
    // Qt::LocalTime follows the process's zone, so the value means Shanghai time only while no
    // LocalZone is in force.
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

template <typename Duration> qint64 ms(Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

const QByteArray refreshPath = "/api/v1/auth/refresh";

// The pair differs from the fixture's a1 and r1, so a test can see from the token alone whether a
// refresh took effect.
Answer renewed()
{
    return Answer::json(200, QByteArray(R"({"data":{"access_token":"a2","refresh_token":"r2"}})"));
}

// The extra text is appended as it stands and so has to begin with "&". An empty state leaves
// "state=" without a value, which makes the link invalid.
QByteArray authorizeLink(const QByteArray &state, const QByteArray &extra = {})
{
    return "tesmo://authorize?client_id=app&redirect_uri=clientapp%3A%2F%2Fcb&state=" + state +
           "&code_challenge=abc&code_challenge_method=S256" + extra;
}

// The defaults describe a session renewed at 08:00 and a clock at 22:00 on the same date: no
// renewal is due and midnight is 2 hours away. This is where the many expected delays of ms(2h)
// come from. Setting renewedAt to the 13th makes a renewal due at start.
struct Start
{
    bool signedIn = true;
    QDateTime renewedAt = local(2025, 3, 14, 8);
    QDateTime now = local(2025, 3, 14, 22);
};

struct Fixture
{
    explicit Fixture(Start start = {}) : clock(start.now)
    {
        if (!server.listen())
            qFatal("test server cannot listen");
        server.route("POST", refreshPath, renewed());
        server.route("GET", "/api/v1/me",
                     Answer::json(200, QByteArray(R"({"data":{"account":"1234567890"}})")));
        if (start.signedIn) {
            // The tokens go straight to the session and not through the store, so store.items
            // shows only what was written later.
            session =
                std::make_unique<Session>(store, preferences, clock, timers, QStringLiteral("a1"),
                                          QStringLiteral("r1"), start.renewedAt);
        } else {
            session = std::make_unique<Session>(store, preferences, clock, timers);
        }
        app = std::make_unique<VarnelApp>(*session, clock, timers, links, opener, clipboard,
                                          lifecycle, wake, window, notifications, server.baseUrl());
    }

    ConsentPageController *consentPage() const
    {
        // The cast gives null when another kind of page is shown. The pointer is good only until
        // the page is replaced, so tests that keep it across a link hold it in a QPointer.
        return qobject_cast<ConsentPageController *>(app->page());
    }
    // The state of the request the shown consent page was made for.
    QString consentState() const
    {
        // Without a consent page the result is an empty string, so comparing it with "s1" also
        // proves that a consent page is shown.
        auto *page = consentPage();
        return page ? page->request().state() : QString();
    }

    // Counts requests that have reached the server, answered or not: the one held open in
    // oneRenewalAtATime already counts as 1.
    int refreshCount() const { return server.requests(refreshPath).size(); }

    // The session makes its retry timer first; the app makes its daily
    // renewal next, before anything else that waits.
    ManualTimers::Timer *retryTimer() const { return timers.created().at(0); }
    // Both timers are found by their place in the list of created ones. A timer made earlier by
    // the session or the app would shift the places, and the tests would fire the wrong one.
    ManualTimers::Timer *renewalTimer() const { return timers.created().at(1); }
    // Ends each pause of a refresh before it asks again as it begins; true
    // once the renewal check is set again.
    bool renewalSetAfterPauses() const
    {
        // The pauses between attempts are manual timers too and would not end by themselves. The
        // condition is run again and again for up to 5 seconds, and each run fires whichever
        // pauses are pending by then.
        return QTest::qWaitFor(
            [this] {
                for (const auto delay : ApiClient::refreshRetryDelays) {
                    if (ManualTimers::Timer *pause = timers.pending(delay))
                        pause->fire();
                }
                return renewalTimer()->isActive();
            },
            5000);
    }
    // The pending renewal check's delay in ms; -1 when none is pending.
    qint64 delay() const
    {
        const ManualTimers::Timer *timer = renewalTimer();
        return timer->isActive() ? timer->delay().count() : -1;
    }

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    FakeClock clock;
    ManualTimers timers;
    TestHttpServer server;
    // Declared after the store, preferences, clock and timers it is built with, so it is destroyed
    // before them.
    std::unique_ptr<Session> session;
    LinkReceiver links;
    FakeUrlOpener opener;
    FakeClipboard clipboard;
    Lifecycle lifecycle;
    WakeMonitor wake;
    FakeWindowManager window;
    NotificationService notifications{Clock::system()};
    // Last, so that it is destroyed first, while the session, links, lifecycle and window it was
    // built with still exist. A pointer lets the teardown tests end the app early and go on using
    // the rest.
    std::unique_ptr<VarnelApp> app;
};

} // namespace

// Where a slot has a partner ending in _data, the partner fills a table and the slot runs once for
// each row. Each test that needs an app builds its own Fixture, so sessions, routes and timers do
// not carry over.
class VarnelAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected delays are worked out for this zone, so a run started with another TZ stops
    // here instead of failing in many places.
    void initTestCase() { QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Asia/Shanghai")); }
    // Runs after each test and each data row, so a zone that was left changed is reported by the
    // test that changed it.
    void cleanup() { QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Asia/Shanghai")); }

    void nextLocalDate_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("delay");
        // Builds a time in the named zone, whatever the process's own zone is; local() always
        // takes the process's zone.
        const auto at = [](const QByteArray &zone, int y, int m, int d, int h, int min = 0) {
            return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone(zone));
        };
        constexpr qint64 hour = 3600 * 1000;
        const QByteArray shanghai = "Asia/Shanghai";
        // The delay column is in milliseconds: from 22:00 to midnight is 2 hours, or 7200000.
        QTest::newRow("evening") << shanghai << at(shanghai, 2025, 3, 14, 22) << 2 * hour;
        // Uses local() because at() takes no seconds; the process's zone is Shanghai here as well.
        QTest::newRow("just before midnight")
            << shanghai << local(2025, 3, 14, 23, 59, 59, 500) << 500ll;
        // Midnight already belongs to the new date, so the wait is a whole day and not zero, which
        // would make a timer fire over and over.
        QTest::newRow("at midnight: the next one") << shanghai << local(2025, 3, 14) << 24 * hour;
        QTest::newRow("month end") << shanghai << at(shanghai, 2025, 4, 30, 12) << 12 * hour;
        QTest::newRow("february, leap year")
            << shanghai << at(shanghai, 2024, 2, 28, 18) << 6 * hour;
        QTest::newRow("february end") << shanghai << at(shanghai, 2025, 2, 28, 18) << 6 * hour;
        QTest::newRow("year end") << shanghai << at(shanghai, 2025, 12, 31, 23) << hour;
        // The same instant given in UTC still counts to the local date.
        QTest::newRow("instant in UTC")
            << shanghai << at(shanghai, 2025, 12, 31, 23).toUTC() << hour;

        // Clocks that jump from 00:00 to 01:00: the date begins at 01:00.
        QTest::newRow("Havana, midnight jump")
            << QByteArray("America/Havana") << at("America/Havana", 2025, 3, 8, 22) << 2 * hour;
        QTest::newRow("Santiago, midnight jump")
            << QByteArray("America/Santiago") << at("America/Santiago", 2025, 9, 6, 22) << 2 * hour;
        // Clocks that go back from 00:00 to 23:00: the hour before the date repeats.
        QTest::newRow("Santiago, midnight fall-back")
            << QByteArray("America/Santiago") << at("America/Santiago", 2025, 4, 5, 22) << 3 * hour;
        // A jump at 01:00 leaves midnight alone and makes a day of 23 hours.
        QTest::newRow("London, 01:00 jump, the eve")
            << QByteArray("Europe/London") << at("Europe/London", 2025, 3, 29, 22) << 2 * hour;
        // The date has 23 hours because 01:00 becomes 02:00. Half an hour of it is gone at 00:30,
        // which leaves 22.5.
        QTest::newRow("London, 01:00 jump, the short day")
            << QByteArray("Europe/London") << at("Europe/London", 2025, 3, 30, 0, 30)
            << 22 * hour + hour / 2;
        // Going back an hour makes this date 25 hours long; at 00:30 there are 24.5 left.
        QTest::newRow("London, the long day")
            << QByteArray("Europe/London") << at("Europe/London", 2025, 10, 26, 0, 30)
            << 24 * hour + hour / 2;
        // 2011-12-30 never happened in Apia: the 29th ends with the 31st.
        QTest::newRow("Apia, skipped day")
            << QByteArray("Pacific/Apia") << at("Pacific/Apia", 2011, 12, 29, 22) << 2 * hour;
        // A mistyped zone: UTC's dates, never a delay of nothing.
        QTest::newRow("unknown zone: UTC")
            << QByteArray("Europe/Berln") << QDateTime(QDate(2025, 3, 14), QTime(22, 0), Qt::UTC)
            << 2 * hour;
        // 22:00 in Shanghai is 14:00 in UTC, and the fallback counts to UTC's midnight: 10 hours.
        QTest::newRow("unknown zone, given in another zone")
            << QByteArray("Nowhere/Atall") << at(shanghai, 2025, 3, 14, 22) << 10 * hour;
    }
    void nextLocalDate()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(qint64, delay);
        // An unknown name gives an invalid QTimeZone, which is passed on as it is so that the
        // function's own fallback is tested.
        const QTimeZone given(zone);
        QCOMPARE(untilNextLocalDate(now, given).count(), delay);
        // The checks below need a usable zone, so the test falls back to UTC in the same way.
        const QTimeZone timeZone = given.isValid() ? given : QTimeZone::utc();
        const QDateTime next = now.addMSecs(delay).toTimeZone(timeZone);
        // Later than today, not today plus one: in Apia the 29th is followed by the 31st.
        QVERIFY(next.date() > now.toTimeZone(timeZone).date());
        // One millisecond less still falls on the old date, so the delay ends exactly at the first
        // instant of the new one, neither late nor early.
        QVERIFY(next.addMSecs(-1).date() == now.toTimeZone(timeZone).date());
    }

    // The program's own zone decides: renewal waits for the new date and then
    // renews, instead of spinning on a midnight that does not exist.
    void renewalWaitsForTheNextDateInTheLocalZone_data()
    {
        // wait runs from 22:00 on the eve to the first instant of the next date, and nextWait from
        // there to the date after it.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("eve");
        QTest::addColumn<qint64>("wait");
        QTest::addColumn<qint64>("nextWait");
        constexpr qint64 hour = 3600 * 1000;
        QTest::newRow("no daylight saving")
            << QByteArray("Asia/Shanghai") << QDate(2025, 3, 8) << 2 * hour << 24 * hour;
        // The new date begins at 01:00 and ends at midnight, so 23 hours follow.
        QTest::newRow("Havana, midnight jump")
            << QByteArray("America/Havana") << QDate(2025, 3, 8) << 2 * hour << 23 * hour;
        QTest::newRow("Santiago, midnight jump")
            << QByteArray("America/Santiago") << QDate(2025, 9, 6) << 2 * hour << 23 * hour;
        // Here the date does begin at 00:00, but the hour lost at 01:00 again leaves 23.
        QTest::newRow("01:00 jump")
            << QByteArray("Europe/London") << QDate(2025, 3, 29) << 2 * hour << 23 * hour;
        // The 29th ends at its usual midnight. The 31st that follows is an ordinary day of 24
        // hours.
        QTest::newRow("Apia, skipped day")
            << QByteArray("Pacific/Apia") << QDate(2011, 12, 29) << 2 * hour << 24 * hour;
        // Both the C library and the zone rules read a mistyped zone as UTC:
        // 22:00 there is 22:00 UTC, two hours before its midnight.
        QTest::newRow("unknown zone")
            << QByteArray("Europe/Berln") << QDate(2025, 3, 8) << 2 * hour << 24 * hour;
        // A POSIX zone with a fixed offset and no place name. The sign is reversed there: -5:30
        // means five and a half hours ahead of UTC.
        QTest::newRow("offset only")
            << QByteArray("<+0530>-5:30") << QDate(2025, 3, 8) << 2 * hour << 24 * hour;
    }
    void renewalWaitsForTheNextDateInTheLocalZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, eve);
        QFETCH(qint64, wait);
        QFETCH(qint64, nextWait);
        // Has to come before the times and the fixture, which are read in the zone in force. Being
        // first it is also destroyed last, so the app never runs on after the zone has been put
        // back.
        const LocalZone pinned(zone);
        const QDateTime evening(eve, QTime(22, 0), Qt::LocalTime);
        // Renewed at 21:00 on the same date, so start() has nothing to send and only sets the
        // timer.
        Fixture f({.renewedAt = evening.addSecs(-3600), .now = evening});
        f.app->start();
        QCOMPARE(f.delay(), wait);
        QCOMPARE(f.refreshCount(), 0);

        // Moves the clock to the first instant of the new date; for Havana that reads 01:00 on the
        // 9th.
        f.clock.set(evening.addMSecs(wait));
        // The spy is made before the timer fires, so the signal cannot be missed.
        QSignalSpy changed(f.session.get(), &Session::changed);
        QVERIFY(f.renewalTimer()->fire());
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), 1);
        QCOMPARE(f.delay(), nextWait);
    }

    // The renewal's timer stops in sleep and does not see a set clock: a wake
    // or a changed clock counts the day again from the wall clock.
    void wakesAndClockChangesCountTheDayAgain_data()
    {
        QTest::addColumn<bool>("woke");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<qint64>("delay");
        // From 07:00 on the 15th there are 17 hours to the next midnight, and the renewal of the
        // 14th is out of date.
        QTest::newRow("woke the next morning") << true << local(2025, 3, 15, 7) << 1 << ms(17h);
        QTest::newRow("woke the same evening") << true << local(2025, 3, 14, 23) << 0 << ms(1h);
        QTest::newRow("clock set to the next day")
            << false << local(2025, 3, 15, 1) << 1 << ms(23h);
        // At 18:00 on the 14th the renewal of 08:00 still counts, so only the wait grows, from 2
        // hours to 6.
        QTest::newRow("clock set back") << false << local(2025, 3, 14, 18) << 0 << ms(6h);
    }
    void wakesAndClockChangesCountTheDayAgain()
    {
        QFETCH(bool, woke);
        QFETCH(QDateTime, now);
        QFETCH(int, refreshes);
        QFETCH(qint64, delay);
        Fixture f;
        f.app->start();
        QCOMPARE(f.delay(), ms(2h));

        f.clock.set(now);
        QSignalSpy changed(f.session.get(), &Session::changed);
        if (woke)
            Q_EMIT f.wake.woke();
        else
            Q_EMIT f.wake.clockChanged();
        // Only a refresh has an answer to wait for. Without one the new delay must be set by the
        // time the signal has been handled.
        if (refreshes > 0)
            QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), refreshes);
        QCOMPARE(f.delay(), delay);
    }

    void startOnTheSameDaySetsTheMidnightTimer()
    {
        Fixture f;
        f.app->start();
        QCOMPARE(f.delay(), ms(2h));
        QCOMPARE(f.refreshCount(), 0);
    }

    void startOnALaterDayRefreshesAtOnce()
    {
        // Only 90 seconds lie between the two times, but they fall on different dates: the date
        // decides, not the time passed.
        Fixture f({.renewedAt = local(2025, 3, 13, 23, 59), .now = local(2025, 3, 14, 0, 0, 30)});
        QSignalSpy changed(f.session.get(), &Session::changed);
        f.app->start();
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), 1);
        // The request has to carry the old refresh token, while the session holds the new one
        // afterwards.
        QCOMPARE(f.server.requests(refreshPath).first().json().value("refresh_token").toString(),
                 QStringLiteral("r1"));
        QCOMPARE(f.session->refreshToken(), QStringLiteral("r2"));
        // The clock stands at 00:00:30, so 30 seconds of the day are already used: 86370000 ms
        // remain.
        QCOMPARE(f.delay(), ms(24h - 30s));
    }

    void startSignedOutSetsNoTimerUntilSignIn()
    {
        Fixture f({.signedIn = false});
        f.app->start();
        // With nobody signed in there is nothing to renew, and the timer stays unset.
        QCOMPARE(f.delay(), -1);
        QCoro::waitFor(f.session->save(QStringLiteral("a"), QStringLiteral("r")));
        // A fresh sign-in counts as today's renewal.
        QCOMPARE(f.delay(), ms(2h));
        QCOMPARE(f.refreshCount(), 0);
    }

    void midnightTimerRefreshesAndSetsTheNextOne()
    {
        Fixture f;
        f.app->start();
        // The timer fires 5 ms late. The next wait is counted from the clock and not from the
        // timer's due time, so it is 24 hours less those 5 ms and lateness does not add up.
        f.clock.set(local(2025, 3, 15, 0, 0, 0, 5));
        QSignalSpy changed(f.session.get(), &Session::changed);
        QVERIFY(f.renewalTimer()->fire());
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), 1);
        QCOMPARE(f.delay(), ms(24h - 5ms));
    }

    void timerBeforeANewDaySendsNothing()
    {
        Fixture f;
        f.app->start();
        // The clock still reads 22:00 on the 14th. The check looks at the date before it sends
        // anything, finds nothing due and sets the same 2 hours again.
        QVERIFY(f.renewalTimer()->fire());
        QCOMPARE(f.refreshCount(), 0);
        QCOMPARE(f.delay(), ms(2h));
    }

    void failedRefreshRetriesEvery15Minutes_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("server error") << Answer::json(500, QByteArray("{}"));
        // A status of 200 is not enough: data is a list here and holds no tokens, so the refresh
        // counts as failed.
        QTest::newRow("malformed answer") << Answer::json(200, QByteArray(R"({"data":[]})"));
        QTest::newRow("connection dropped") << Answer::close();
    }
    void failedRefreshRetriesEvery15Minutes()
    {
        QFETCH(Answer, answer);
        Fixture f({.renewedAt = local(2025, 3, 13, 8)});
        // Every attempt fails until the service recovers; Qt may resend a POST
        // whose connection dropped, so attempts are counted as "more than before".
        f.server.route("POST", refreshPath, answer);

        f.app->start();
        QVERIFY(f.renewalSetAfterPauses());
        // These failures do not say that the token is bad, so the session is kept; a 401 ends it,
        // as refusedRefreshSignsOutWithoutTimer shows.
        QVERIFY(f.session->isSignedIn());
        QCOMPARE(f.delay(), ms(15min));

        // Taken after the first round with its repeated attempts, so that only requests of the
        // next round can raise the count.
        const int afterFirst = f.refreshCount();
        QVERIFY(f.renewalTimer()->fire());
        QTRY_VERIFY(f.refreshCount() > afterFirst);
        QVERIFY(f.renewalSetAfterPauses());
        QVERIFY(f.session->isSignedIn());
        QCOMPARE(f.delay(), ms(15min));

        // From here on the same path gives a good answer; the earlier failing one no longer
        // applies.
        f.server.route("POST", refreshPath, renewed());
        const int afterSecond = f.refreshCount();
        QSignalSpy changed(f.session.get(), &Session::changed);
        QVERIFY(f.renewalTimer()->fire());
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), afterSecond + 1);
        // The clock has stayed at 22:00 throughout, so after a success the wait goes back from 15
        // minutes to the 2 hours until midnight.
        QCOMPARE(f.delay(), ms(2h));
    }

    void refreshThatCannotConnectRetriesIn15Minutes()
    {
        Fixture f({.renewedAt = local(2025, 3, 13, 8)});
        // No request can arrive here, so the 15-minute delay and the kept session are what show
        // the failure was handled.
        f.server.refuse();
        f.app->start();
        QVERIFY(f.renewalSetAfterPauses());
        QVERIFY(f.session->isSignedIn());
        QCOMPARE(f.delay(), ms(15min));
    }

    // The service rotates the pair at a refresh: while the keychain cannot
    // keep the new one, the renewal waits and the current pair serves on.
    void renewalWaitsWhileTheStoreCannotStore_data()
    {
        QTest::addColumn<bool>("toldItIsBack");
        QTest::newRow("keychain tells it is back") << true;
        QTest::newRow("back by the 15-minute retry") << false;
    }
    void renewalWaitsWhileTheStoreCannotStore()
    {
        QFETCH(bool, toldItIsBack);
        Fixture f({.renewedAt = local(2025, 3, 13, 8)});
        // Assigning the flag tells nobody, so the app finds out only by asking the store.
        // setWritable, used below, also announces the state.
        f.store.writable = false;
        f.app->start();
        // The store is asked before the service. Had the request gone out first, r1 would be used
        // up and r2 could not be kept.
        QCOMPARE(f.refreshCount(), 0);
        QCOMPARE(f.delay(), ms(15min));

        QVERIFY(f.renewalTimer()->fire());
        // News that the store still cannot write must not start a renewal.
        f.store.setWritable(false);
        QCOMPARE(f.refreshCount(), 0);
        QCOMPARE(f.delay(), ms(15min));
        QCOMPARE(f.session->refreshToken(), QStringLiteral("r1"));
        QVERIFY(f.session->isSignedIn());

        QSignalSpy changed(f.session.get(), &Session::changed);
        if (toldItIsBack) {
            f.store.setWritable(true);
        } else {
            f.store.writable = true;
            // Nobody was told that the store is back, so the 15-minute check has to discover it.
            QVERIFY(f.renewalTimer()->fire());
        }
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), 1);
        QCOMPARE(f.session->refreshToken(), QStringLiteral("r2"));
        // The new pair has reached the store as well as the session, so it would survive a
        // restart.
        QCOMPARE(f.store.items.value(Session::refreshTokenKey), QStringLiteral("r2"));
        QVERIFY(!f.session->hasUnsavedPair());
        QCOMPARE(f.delay(), ms(2h));
    }

    // A 401 forces a refresh while the renewal still waits for the keychain's
    // answer: the pair is today's then, and the renewal leaves it alone.
    void renewalAfterAForcedRefreshDoesNotRotateAgain()
    {
        Fixture f({.renewedAt = local(2025, 3, 13, 8)});
        // The store leaves its next answer open, which stops the renewal between its decision to
        // renew and its request.
        f.store.holdNextCanStore = true;
        f.app->start();
        QVERIFY(f.store.canStoreHeld);
        // The forced refresh does not wait behind the held question: it completes and rotates the
        // pair to r2.
        QVERIFY(QCoro::waitFor(f.app->api().refresh()));
        QCOMPARE(f.refreshCount(), 1);

        // Lets the held question be answered. The renewal now goes on with a decision made while
        // r1 was yesterday's pair, so it has to look at the date again.
        f.store.canStoreHeld = false;
        QTRY_VERIFY(f.store.heldAnswered);
        // Time for a request the renewal might send to reach the service.
        QTest::qWait(200);
        QCOMPARE(f.refreshCount(), 1);
        QCOMPARE(f.delay(), ms(2h));
        QCOMPARE(f.store.items.value(Session::refreshTokenKey), QStringLiteral("r2"));
    }

    // A pair the keychain lastingly refuses is told on the page once, when
    // the window shows it.
    void lastingSaveFailureIsShownOnce_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("writtenMeanwhile");
        QTest::newRow("window shown") << false << false;
        QTest::newRow("window hidden, shown later") << true << false;
        QTest::newRow("window hidden, written before it is shown") << true << true;
    }
    void lastingSaveFailureIsShownOnce()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, writtenMeanwhile);
        Fixture f;
        f.window.visible = !hidden;
        f.app->start();
        auto *home = qobject_cast<HomeController *>(f.app->page());
        QVERIFY(home);
        // Watches the home page from before the failure, so a notice that came too early would be
        // counted as well.
        QSignalSpy notices(home, &HomeController::notice);

        f.store.failWith = QStringLiteral("keyring gone");
        QCoro::waitFor(f.session->save(QStringLiteral("a2"), QStringLiteral("r2")));
        // The save above was the first failed write, so the loop starts at 1 and fires the retry
        // one time fewer than the limit. With a limit of 3 that would be one save and two retries.
        for (int write = 1; write < Session::lastingFailureWrites; ++write)
            QVERIFY(f.retryTimer()->fire());
        // The new pair is used from memory although it could not be written.
        QVERIFY(f.session->hasUnsavedPair());
        if (hidden) {
            QCOMPARE(notices.count(), 0);
            if (writtenMeanwhile) {
                // The failure is lifted before the store is announced as writable, so the write
                // that follows can succeed.
                f.store.failWith.reset();
                f.store.setWritable(true);
                QTRY_VERIFY(!f.session->hasUnsavedPair());
            }
            f.window.visible = true;
            // Becoming visible is only a flag in the fake window; the resumed signal makes the app
            // look again.
            Q_EMIT f.lifecycle.resumed();
        }
        // A pair written before the window came back needs no warning, so the waiting notice is
        // dropped.
        QCOMPARE(notices.count(), writtenMeanwhile ? 0 : 1);
        if (!writtenMeanwhile) {
            QCOMPARE(notices.at(0).at(0).toString(),
                     QStringLiteral("无法保存登录状态，下次启动需要重新登录"));
            QCOMPARE(notices.at(0).at(1).value<NoticeKind>(), NoticeKind::Error);
        }

        // Once: not again when the window comes back or the keychain fails
        // again.
        Q_EMIT f.lifecycle.resumed();
        f.store.setWritable(true);
        // Where failWith is still set this save fails again, and the count must stay at 1. In the
        // row that was written meanwhile it succeeds, and the count stays at 0.
        QCoro::waitFor(f.session->save(QStringLiteral("a3"), QStringLiteral("r3")));
        QCOMPARE(notices.count(), writtenMeanwhile ? 0 : 1);
    }

    void refusedRefreshSignsOutWithoutTimer()
    {
        Fixture f({.renewedAt = local(2025, 3, 13, 8)});
        // A 401 means that the service refuses the refresh token itself, so trying again is
        // pointless: the session ends and no retry is set.
        f.server.route("POST", refreshPath, Answer::json(401, QByteArray("{}")));
        f.app->start();
        QTRY_VERIFY(!f.session->isSignedIn());
        QCOMPARE(f.delay(), -1);
        QCOMPARE(f.app->screen(), VarnelApp::Screen::SignIn);
    }

    void resumeOnANewDayRefreshesAtOnce()
    {
        Fixture f;
        f.app->start();
        // Coming back on the same date sends nothing and leaves the wait at 2 hours.
        Q_EMIT f.lifecycle.resumed();
        QCOMPARE(f.refreshCount(), 0);
        QCOMPARE(f.delay(), ms(2h));

        f.clock.set(local(2025, 3, 15, 9));
        QSignalSpy changed(f.session.get(), &Session::changed);
        Q_EMIT f.lifecycle.resumed();
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), 1);
        // From 09:00 on the 15th there are 15 hours to midnight.
        QCOMPARE(f.delay(), ms(15h));
    }

    void oneRenewalAtATime()
    {
        Fixture f({.renewedAt = local(2025, 3, 13, 8)});
        f.server.route("POST", refreshPath, Answer::hold());
        f.app->start();
        // Waits until the first request is open at the server, so that the triggers below meet a
        // renewal under way.
        QTRY_COMPARE(f.server.exchanges(refreshPath).size(), 1);
        Q_EMIT f.lifecycle.resumed();
        // Resuming and the timer both ask for a renewal while one is open. A second request would
        // carry the same r1, which the first is about to replace.
        QVERIFY(f.renewalTimer()->fire());
        QCOMPARE(f.refreshCount(), 1);

        QSignalSpy changed(f.session.get(), &Session::changed);
        // Answers the held request; this single answer has to complete the renewal.
        f.server.exchanges(refreshPath).first()->respond(renewed());
        QVERIFY(changed.wait());
        QCOMPARE(f.refreshCount(), 1);
        QCOMPARE(f.delay(), ms(2h));
    }

    void teardownCancelsEverything()
    {
        Fixture f;
        f.app->start();
        QVERIFY(f.renewalTimer()->isActive());
        f.app.reset();

        // The links are free for another subscriber, and nothing listens any more.
        QVERIFY(f.links.subscribe([](const QUrl &) {}));
        // Two days on, a renewal would be due, so a connection left over from the app would show
        // up as a request.
        f.clock.set(local(2025, 3, 16, 9));
        Q_EMIT f.lifecycle.resumed();
        // A change of the session must not reach the destroyed app either.
        QCoro::waitFor(f.session->clear());
        QCOMPARE(f.refreshCount(), 0);
        QCOMPARE(f.window.calls, QStringList{});
    }

    // Links and screens

    void invalidLinksChangeNothing_data()
    {
        // Each row but the last starts from a full link and spoils one part of it, so it shows
        // that this part alone is enough for refusal.
        QTest::addColumn<QString>("text");
        QTest::newRow("other host")
            << QString::fromLatin1(authorizeLink("s1")).replace("authorize", "x");
        QTest::newRow("no state") << QString::fromLatin1(authorizeLink(""));
        QTest::newRow("plain method")
            << QString::fromLatin1(authorizeLink("s1")).replace("S256", "plain");
        QTest::newRow("bad quick-create name")
            << QString::fromLatin1(authorizeLink("s1", "&mode=quick_create&username=_x"));
        QTest::newRow("not a link") << QStringLiteral("hello world");
    }
    void invalidLinksChangeNothing()
    {
        QFETCH(QString, text);
        Fixture f;
        f.app->start();
        QObject *page = f.app->page();
        // Made after start(), so the page set up by start() itself is not counted.
        QSignalSpy pageChanged(f.app.get(), &VarnelApp::pageChanged);

        f.links.deliver(text);
        QCOMPARE(pageChanged.size(), 0);
        // The same object, not just the same screen: a refused link must not rebuild the page and
        // lose its state. The window is not brought forward either.
        QCOMPARE(f.app->page(), page);
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Home);
        QCOMPARE(f.window.calls, QStringList{});
    }

    void validLinkShowsTheWindowAndTheConsentPage()
    {
        Fixture f;
        f.app->start();
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Home);
        f.window.minimized = true;

        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Consent);
        QCOMPARE(f.consentState(), QStringLiteral("s1"));
        // A minimized window is restored first; launchLinkIsHandledAtStart shows the same sequence
        // without that step.
        QCOMPARE(f.window.calls, (QStringList{"restore", "show", "focus"}));
    }

    void launchLinkIsHandledAtStart()
    {
        Fixture f({.signedIn = false});
        // Delivered before start(), so the receiver holds the link until the app asks for it.
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        f.app->start();
        QCOMPARE(f.app->screen(), VarnelApp::Screen::SignIn);
        QCOMPARE(f.app->page()->property("authorizationPending"), QVariant(true));
        QCOMPARE(f.window.calls, (QStringList{"show", "focus"}));
        // The request kept is the one the link brought.
        QCoro::waitFor(f.session->save(QStringLiteral("a"), QStringLiteral("r")));
        QCOMPARE(f.consentState(), QStringLiteral("s1"));
    }

    void everyNewRequestGetsAFreshPage()
    {
        Fixture f;
        f.app->start();
        QPointer<QObject> home = f.app->page();

        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QPointer<QObject> first = f.app->page();
        // An unrelated rebuild (the session renewed) keeps the page.
        QCoro::waitFor(f.session->save(QStringLiteral("a3"), QStringLiteral("r3")));
        QCOMPARE(f.app->page(), first.data());

        // The same link again is a new request: a new page that loads again.
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QVERIFY(f.app->page() != first.data());
        QCOMPARE(f.consentState(), QStringLiteral("s1"));
        // The replaced page is not destroyed on the spot but by a later turn of the event loop, so
        // its end has to be waited for.
        QTRY_VERIFY(first.isNull());

        f.links.deliver(QString::fromLatin1(authorizeLink("s2")));
        QCOMPARE(f.consentState(), QStringLiteral("s2"));

        // Finishing brings back a new home screen.
        f.consentPage()->finish();
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Home);
        // (The old one is gone, so the shown one is another.)
        QVERIFY(home.isNull());
        QVERIFY(qobject_cast<HomeController *>(f.app->page()));
    }

    void replacedPageCannotFinishTheNewRequest()
    {
        Fixture f;
        f.app->start();
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QPointer<ConsentPageController> first = f.consentPage();
        f.links.deliver(QString::fromLatin1(authorizeLink("s2")));
        // Still alive at this point, so a late call on it is possible. It must not end the request
        // that has taken its place.
        QVERIFY(first);
        first->finish();
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Consent);
        QCOMPARE(f.consentState(), QStringLiteral("s2"));
    }

    // Bait and switch: a link that replaces a page the user was about to
    // approve gives the new page its own wait before anything counts.
    void replacingLinkRestartsTheGuard()
    {
        Fixture f;
        f.server.route("GET", "/oauth/v1/applications/app",
                       Answer::json(200, QByteArray(R"({"data":{"name":"小店"}})")));
        f.server.route(
            "POST", "/api/v1/oauth/authorize",
            Answer::json(200,
                         QJsonObject{{"data", QJsonObject{{"redirect_to", "clientapp://cb"}}}}));
        f.app->start();
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QPointer<ConsentPageController> first = f.consentPage();
        // The guard's timer appears only after some turns of the event loop, so the test waits for
        // it before firing.
        QTRY_VERIFY(f.timers.pending(ActivationGuard::delay));
        QVERIFY(f.timers.fire(ActivationGuard::delay));
        QVERIFY(first->actionsReady());

        f.links.deliver(QString::fromLatin1(authorizeLink("s2")));
        QPointer<ConsentPageController> second = f.consentPage();
        QVERIFY(second && second != first);
        // The first page's wait was over, but that must not carry over to the page that replaced
        // it.
        QVERIFY(!second->actionsReady());
        QTRY_COMPARE(second->state(), ConsentPageController::State::Consent);
        // The page is loaded and looks complete, but its wait is not over: this approval must be
        // ignored.
        second->requestApprove();
        QVERIFY(!second->busy());
        QVERIFY(f.timers.fire(ActivationGuard::delay));
        QVERIFY(second->actionsReady());
        // Checked after the wait has ended, so it also shows that the early approval was not
        // stored up and sent later.
        QCOMPARE(f.server.requests("/api/v1/oauth/authorize").size(), 0);
        second->requestApprove();
        QTRY_COMPARE(f.server.requests("/api/v1/oauth/authorize").size(), 1);
        // What is approved is the request on the shown page, s2, not the one it replaced.
        QCOMPARE(f.server.requests("/api/v1/oauth/authorize").first().json().value("state"),
                 QJsonValue(QStringLiteral("s2")));
    }

    void screenSelection_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<VarnelApp::Screen>("screen");
        QTest::addColumn<bool>("authorizationPending");
        const QByteArray quick = authorizeLink("q", "&mode=quick_create&username=alice");
        QTest::newRow("signed in") << true << QByteArray() << VarnelApp::Screen::Home << false;
        QTest::newRow("signed out") << false << QByteArray() << VarnelApp::Screen::SignIn << false;
        QTest::newRow("authorize, signed in")
            << true << authorizeLink("s") << VarnelApp::Screen::Consent << false;
        QTest::newRow("authorize, signed out")
            << false << authorizeLink("s") << VarnelApp::Screen::SignIn << true;
        // Quick create shows the same page with or without a session, while an authorize link has
        // to wait behind the sign-in page.
        QTest::newRow("quick create, signed in")
            << true << quick << VarnelApp::Screen::QuickAccount << false;
        QTest::newRow("quick create, signed out")
            << false << quick << VarnelApp::Screen::QuickAccount << false;
    }
    void screenSelection()
    {
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, link);
        QFETCH(VarnelApp::Screen, screen);
        QFETCH(bool, authorizationPending);

        Fixture f({.signedIn = signedIn});
        f.app->start();
        if (!link.isEmpty())
            f.links.deliver(QString::fromLatin1(link));
        QCOMPARE(f.app->screen(), screen);
        // The property belongs to the sign-in page, so the column is compared only in rows that
        // end there.
        if (screen == VarnelApp::Screen::SignIn) {
            QCOMPARE(f.app->page()->property("authorizationPending"),
                     QVariant(authorizationPending));
        }
        if (screen == VarnelApp::Screen::Consent)
            QVERIFY(f.consentPage());
        if (screen == VarnelApp::Screen::QuickAccount)
            QVERIFY(qobject_cast<QuickAccountPageController *>(f.app->page()));
    }

    void signingInContinuesThePendingAuthorization()
    {
        Fixture f({.signedIn = false});
        f.app->start();
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QCOMPARE(f.app->screen(), VarnelApp::Screen::SignIn);

        QCoro::waitFor(f.session->save(QStringLiteral("a"), QStringLiteral("r")));
        // Saving a pair signs in, and the request kept since the link arrived decides the screen:
        // consent instead of home.
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Consent);
        QCOMPARE(f.consentState(), QStringLiteral("s1"));

        // Signing out does not drop the request.
        QCoro::waitFor(f.session->clear());
        QCOMPARE(f.app->screen(), VarnelApp::Screen::SignIn);
        QCOMPARE(f.app->page()->property("authorizationPending"), QVariant(true));
    }

    // Nothing of an account stays on the desktop once it is signed out.
    void signingOutClosesTheRunsNotifications()
    {
        Fixture f;
        FakeNotifier notifier;
        // Done before the app starts, so the service has a notifier that records what is closed.
        QCoro::waitFor(f.notifications.initialize(notifier, [] {}));
        f.app->start();
        const quint64 run = f.notifications.run();
        QCoro::waitFor(
            f.notifications.showMessage(Message(QJsonObject{{QStringLiteral("id"), "m1"}})));
        QVERIFY(notifier.closed.isEmpty());

        QCoro::waitFor(f.session->clear());
        // The id is computed from the message's own id, so the notification can be closed without
        // a list kept by the test. Exactly one is closed.
        QCOMPARE(notifier.closed, QList<quint32>{NotificationService::notificationId(u"m1")});
        QVERIFY(f.notifications.run() != run);
    }

    void cancellingFromTheSignInPage()
    {
        Fixture f({.signedIn = false});
        f.app->start();
        QObject *page = f.app->page();
        // Stands for text typed by the user; it is lost if the page object is replaced at any
        // later point.
        page->setProperty("identifier", QStringLiteral("alice"));
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        // A link that arrives while the sign-in page is shown only sets its notice and does not
        // build a new page.
        QCOMPARE(f.app->page(), page);
        QCOMPARE(page->property("authorizationPending"), QVariant(true));

        // The notice's cancel button: the page stays, without the notice and
        // with what was typed.
        QMetaObject::invokeMethod(page, "cancelAuthorization");
        QCOMPARE(f.app->screen(), VarnelApp::Screen::SignIn);
        QCOMPARE(f.app->page(), page);
        QCOMPARE(page->property("authorizationPending"), QVariant(false));
        QCOMPARE(page->property("identifier"), QVariant(QStringLiteral("alice")));
        // Nothing is left to continue once signed in.
        QCoro::waitFor(f.session->save(QStringLiteral("a"), QStringLiteral("r")));
        QCOMPARE(f.app->screen(), VarnelApp::Screen::Home);
    }

    void linksAfterTeardownAreIgnored()
    {
        Fixture f;
        f.app->start();
        f.app.reset();
        // With the app gone nobody handles the link, so the window is not shown or focused.
        f.links.deliver(QString::fromLatin1(authorizeLink("s1")));
        QCOMPARE(f.window.calls, QStringList{});
    }
};

QTEST_MAIN(VarnelAppTest)
#include "tst_varnel_app.moc"
