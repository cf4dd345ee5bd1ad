/*
 * Checks what the notification service puts on the desktop: which messages appear alone, which are
 * gathered into one counted summary, what is closed again, and what counts as missed after time
 * away. A single service and a hand-moved clock live through the whole run, and each case calls
 * initialize() with a fake notifier of its own before doing anything else. Most cases are written
 * as short step texts: perform() moves the clock and drives the service, and play() turns the
 * calls the notifier recorded into a list of texts to compare. Coroutines are run to their end
 * with QCoro::waitFor(), so steps happen strictly one after another unless a case holds a task
 * back on purpose.
 */
#include "app/desktop_window.h"
#include "fake_platform.h"
#include "inbox/notification_service.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

using namespace tesmo;
using namespace tesmo::fakes;

class NotificationServiceTest : public QObject
{
    Q_OBJECT

private:
    // Text that doesn't parse gives a message without members, not an error.
    static Message record(const char *json)
    {
        return Message(QJsonDocument::fromJson(QByteArray(json)).object());
    }

    // Monotonic time that moves only when a case moves m_now.
    struct SteppedClock : Clock
    {
        // In now(now) the first name is the member and the second the parameter, so the member
        // binds to the caller's variable.
        explicit SteppedClock(const qint64 &now) : now(now) {}
        qint64 elapsedMs() const override { return now; }
        // A reference, not a copy: an assignment to m_now shows in the next elapsedMs() call. The
        // variable has to outlive the clock.
        const qint64 &now;
    };
    // Members are built in the order they are declared and destroyed in reverse. The number must
    // stay ahead of the clock, and the clock ahead of the service, since each one holds on to the
    // one before.
    qint64 m_now = 0;
    SteppedClock m_clock{m_now};
    // One for the whole run, as in the program: what a case leaves, the next
    // case's initialize() must forget.
    NotificationService m_service{m_clock};
    NotificationService &service() { return m_service; }

    // A message whose id, title and payload are all `id`.
    static Message numbered(const QString &id)
    {
        return Message(QJsonObject{{"id", id}, {"title", id}, {"body", "b"}});
    }

    // Performs steps such as "show m1 @0", "withdraw m4 @5" and "announce m1 m2 @9"
    // (times in ms from the start).
    void perform(const QStringList &steps)
    {
        // Times count from the moment of the call, so a second perform() in one case starts where
        // the first left the clock.
        const qint64 start = m_now;
        for (const QString &step : steps) {
            const QStringList words = step.split(u' ');
            // The time replaces the previous one rather than adding to it: "@5" after "@3" is 5 ms
            // from the start, not 8.
            m_now = start + words.constLast().mid(1).toLongLong();
            // Everything between the verb and the time. For "announce @0" that is nothing, which
            // gives an empty list; the other verbs need at least one id.
            const QStringList ids = words.mid(1, words.size() - 2);
            if (words.constFirst() == u"show") {
                QCoro::waitFor(service().showMessage(numbered(ids.constFirst())));
            } else if (words.constFirst() == u"withdraw") {
                service().withdraw(ids.constFirst());
            } else if (words.constFirst() == u"more") {
                // "more m1 … @t": a time-away count that passed its limit.
                QList<Message> missed;
                for (const QString &id : ids)
                    missed << numbered(id);
                QCoro::waitFor(service().announce(missed, true));
            } else {
                // Any verb not matched above lands here, so a misspelt one runs as an
                // announcement.
                QList<Message> missed;
                for (const QString &id : ids)
                    missed << numbered(id);
                QCoro::waitFor(service().announce(missed));
            }
        }
    }

    // Performs the steps on an enabled service and describes what was shown: a
    // message by its id, a summary by its body; and "closed" with what was
    // closed.
    QStringList play(const QStringList &steps)
    {
        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        perform(steps);
        QStringList described;
        // The notifier logs call names in one list and their arguments in two others. These two
        // positions pair them up again, so shows and closes come out in the order they happened.
        qsizetype shows = 0;
        qsizetype closes = 0;
        for (const QString &call : std::as_const(notifier.calls)) {
            if (call == u"close") {
                const quint32 id = notifier.closed.at(closes++);
                // A close of anything but the summary comes out with its bare number, which
                // matches no expected text and so makes the case fail.
                described << (id == NotificationService::summaryId()
                                  ? QStringLiteral("closed summary")
                                  : QStringLiteral("closed %1").arg(id));
                continue;
            }
            // The initialize and permission calls are in the log too and say nothing about what
            // was shown.
            if (call != u"show")
                continue;
            const auto &shown = notifier.shown.at(shows++);
            if (shown.id == NotificationService::summaryId()) {
                // A wrong title or a malformed message replaces the whole result with one text
                // naming it, so the failed comparison shows the cause.
                if (shown.title != u"Tesmo")
                    return {QStringLiteral("summary titled ") + shown.title};
                described << shown.body;
            } else {
                // Formed exactly as a single new message is.
                if (shown.id != NotificationService::notificationId(shown.payload) ||
                    shown.title != QStringLiteral("Tesmo · ") + shown.payload || shown.body != u"b")
                    return {QStringLiteral("malformed ") + shown.payload};
                described << shown.payload;
            }
        }
        return described;
    }

    // shows(3, 1900, 1900, 5) gives "show m5 @1900", "show m6 @3800" and "show m7 @5700". A step
    // of 0 puts them all at one instant.
    static QStringList shows(int count, qint64 from, qint64 step, int firstNumber = 1)
    {
        QStringList steps;
        for (int i = 0; i < count; ++i)
            steps << QStringLiteral("show m%1 @%2").arg(firstNumber + i).arg(from + i * step);
        return steps;
    }

    // Both ends are included: summaries(1, 4) gives four bodies, counting 1 to 4.
    static QStringList summaries(int from, int to)
    {
        QStringList bodies;
        for (int n = from; n <= to; ++n)
            bodies << QStringLiteral("%1 条新消息").arg(n);
        return bodies;
    }

private Q_SLOTS:
    // QtTest calls this before each data row as well, so rows start at the same instant although
    // the service lives on between them.
    void init()
    {
        // Far from zero: nothing may count on the clock starting with the run.
        m_now = 7'000'000;
    }

    // The ids are written out as numbers, not computed, so a changed hash can't agree with itself
    // here. An empty key is valid input and has an id like any other.
    void notificationId_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<quint32>("id");
        QTest::newRow("empty") << QString() << 18652613u;
        QTest::newRow("abc") << QStringLiteral("abc") << 440920331u;
        QTest::newRow("message id") << QStringLiteral("msg-1") << 1231102756u;
        QTest::newRow("fallback key") << QStringLiteral("Tesmo:收到新消息") << 1773845482u;
        // Two code units, hashed one by one.
        QTest::newRow("outside the basic plane") << QStringLiteral("😀") << 1261552824u;
        QTest::newRow("long") << QString(1000, QLatin1Char('a')) << 500786573u;
    }
    void notificationId()
    {
        QFETCH(QString, key);
        QFETCH(quint32, id);
        QCOMPARE(NotificationService::notificationId(key), id);
        // The top bit stays clear, so the id also fits a signed 32-bit integer as a positive
        // number.
        QVERIFY(id <= 0x7FFFFFFFu);
    }

    void showMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("key");

        QTest::newRow("complete") << QByteArray(R"({"id":"m1","source_name":"CI","title":"构建失败",
                                                  "body":"main 分支"})")
                                  << "CI · 构建失败"
                                  << "main 分支"
                                  << "m1";
        QTest::newRow("no source, no title") << QByteArray(R"({"id":"m2"})") << "Tesmo · 收到新消息"
                                             << ""
                                             << "m2";
        // With no id the key is source and title joined by a colon, formed after the fallbacks are
        // filled in. The body isn't part of it.
        QTest::newRow("null members count as absent")
            << QByteArray(R"({"id":null,"source_name":null,"title":null,"body":null})")
            << "Tesmo · 收到新消息"
            << ""
            << "Tesmo:收到新消息";
        QTest::newRow("no id: source and title")
            << QByteArray(R"({"source_name":"监控","title":"CPU 告警","body":"95%"})")
            << "监控 · CPU 告警"
            << "95%"
            << "监控:CPU 告警";
        // Empty is not absent: an empty id is used as the key and the other fallbacks stay out
        // too, leaving only the separator in the title.
        QTest::newRow("empty texts are kept")
            << QByteArray(R"({"id":"","source_name":"","title":"","body":""})") << " · "
            << ""
            << "";
        // The notifier receives the texts character for character, neither escaped nor stripped.
        QTest::newRow("markup stays text")
            << QByteArray(R"({"id":"m3","title":"<b>x</b>","body":"<a href='y'>z</a>"})")
            << "Tesmo · <b>x</b>"
            << "<a href='y'>z</a>"
            << "m3";
    }
    void showMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, key);

        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        QVERIFY(service().isEnabled());
        const QJsonObject parsed = QJsonDocument::fromJson(message).object();
        // Guards the table: JSON with a typo would parse to an empty object and then be shown with
        // fallback texts.
        QVERIFY(!parsed.isEmpty());
        QCoro::waitFor(service().showMessage(Message(parsed)));

        QCOMPARE(notifier.shown.size(), 1);
        const auto &shown = notifier.shown.first();
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.body, body);
        QCOMPARE(shown.payload, key);
        QCOMPARE(shown.id, NotificationService::notificationId(key));
    }

    // Without ids the first two messages share the key "A:T" although their bodies differ, so the
    // second takes the place of the first. The third has the key "A:U" and stands beside them.
    void sameSourceAndTitleShareOneId()
    {
        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        QCoro::waitFor(
            service().showMessage(record(R"({"source_name":"A","title":"T","body":"1"})")));
        QCoro::waitFor(
            service().showMessage(record(R"({"source_name":"A","title":"T","body":"2"})")));
        QCoro::waitFor(service().showMessage(record(R"({"source_name":"A","title":"U"})")));
        QCOMPARE(notifier.shown.size(), 3);
        QCOMPARE(notifier.shown[0].id, notifier.shown[1].id);
        QVERIFY(notifier.shown[0].id != notifier.shown[2].id);
    }

    void disabledUnlessInitialisedAndPermitted_data()
    {
        QTest::addColumn<bool>("initializes");
        QTest::addColumn<bool>("permits");
        QTest::addColumn<QStringList>("calls");
        // The full order of calls: permission is asked only after initialize succeeds, and a show
        // follows only when both said yes.
        QTest::newRow("both") << true << true
                              << QStringList{"initialize", "requestPermission", "show"};
        QTest::newRow("permission refused")
            << true << false << QStringList{"initialize", "requestPermission"};
        // No permission is asked of a service that is not there.
        QTest::newRow("not initialised") << false << true << QStringList{"initialize"};
    }
    void disabledUnlessInitialisedAndPermitted()
    {
        QFETCH(bool, initializes);
        QFETCH(bool, permits);
        QFETCH(QStringList, calls);

        FakeNotifier notifier;
        notifier.initializeAnswer = initializes;
        notifier.permissionAnswer = permits;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        QCOMPARE(service().isEnabled(), initializes && permits);
        QCoro::waitFor(service().showMessage(record(R"({"id":"m1","title":"x"})")));
        QCOMPARE(notifier.calls, calls);
    }

    // A server that comes after start-up, leaves, or is replaced: whether
    // messages are shown follows the latest answer, not the first.
    void enabledFollowsTheServer_data()
    {
        QTest::addColumn<QList<bool>>("present"); // at start, then after each change
        QTest::newRow("comes late") << QList<bool>{false, true};
        QTest::newRow("goes") << QList<bool>{true, false};
        QTest::newRow("goes and comes back") << QList<bool>{true, false, true};
    }
    void enabledFollowsTheServer()
    {
        QFETCH(QList<bool>, present);
        FakeNotifier notifier;
        notifier.initializeAnswer = present.constFirst();
        QCoro::waitFor(service().initialize(notifier, [] {}));
        for (qsizetype i = 1; i < present.size(); ++i) {
            // The answer has to change before the signal, since the signal is what makes the
            // service ask again.
            notifier.initializeAnswer = present.at(i);
            Q_EMIT notifier.serverChanged();
            // One call from the start plus one for each change so far. The signal isn't awaited,
            // so the check keeps the event loop turning until the count is reached.
            QTRY_COMPARE(notifier.calls.count(QStringLiteral("initialize")), i + 1);
        }
        // The call can be logged before its answer has taken effect, so this is polled as well.
        QTRY_COMPARE(service().isEnabled(), present.constLast());
        notifier.shown.clear();
        QCoro::waitFor(service().showMessage(record(R"({"id":"m1","title":"x"})")));
        QCOMPARE(notifier.shown.size(), present.constLast() ? 1 : 0);
    }

    void burst_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("two") << shows(2, 0, 100) << QStringList{"m1", "m2"};
        QTest::newRow("three") << shows(3, 0, 100) << QStringList{"m1", "m2", "m3"};
        // Three in quick succession appear alone; the fourth opens the summary, which counts only
        // what it gathered, so it starts at 1.
        QTest::newRow("four") << shows(4, 0, 100) << QStringList{"m1", "m2", "m3", "1 条新消息"};
        // 50 messages less the 3 shown alone leaves 47, and the summary is shown again for each of
        // them.
        QTest::newRow("fifty") << shows(50, 0, 10)
                               << QStringList{"m1", "m2", "m3"} + summaries(1, 47);
        QTest::newRow("all at one instant")
            << shows(5, 0, 0) << QStringList{"m1", "m2", "m3", "1 条新消息", "2 条新消息"};
        // The fourth comes 2.1 s after the first: only two are within the window.
        QTest::newRow("four spread over more than the window")
            << shows(5, 0, 700) << QStringList{"m1", "m2", "m3", "m4", "m5"};
        // At 2100 only the messages of 700 and 1400 lie within two seconds, so m4 appears alone.
        // At 2200 those of 700, 1400 and 2100 do, so m5 is gathered.
        QTest::newRow("three within the window before the next")
            << shows(4, 0, 700) + QStringList{"show m5 @2200"}
            << QStringList{"m1", "m2", "m3", "m4", "1 条新消息"};
        // The last of the four arrives at 3 ms, and 2003 is exactly 2000 ms later, which is enough
        // to end the burst. At 2002, in the next row, only 1999 ms have passed.
        QTest::newRow("a pause of two seconds ends the burst")
            << shows(4, 0, 1) + shows(2, 2003, 1, 5)
            << QStringList{"m1", "m2", "m3", "1 条新消息", "m5", "m6"};
        QTest::newRow("a pause just short of two seconds does not")
            << shows(4, 0, 1) + QStringList{"show m5 @2002"}
            << QStringList{"m1", "m2", "m3", "1 条新消息", "2 条新消息"};
        // Fewer than three in any window, but never two quiet seconds.
        QTest::newRow("the burst stays open while messages keep coming")
            << shows(4, 0, 1) + shows(3, 1900, 1900, 5)
            << QStringList{"m1", "m2", "m3"} + summaries(1, 4);
        // The summary still on the desktop goes on counting.
        QTest::newRow("a new burst adds to the summary's count")
            << shows(5, 0, 1) + shows(4, 3000, 1, 6)
            << QStringList{"m1", "m2", "m3", "1 条新消息", "2 条新消息",
                           "m6", "m7", "m8", "3 条新消息"};
        // By 3000 the burst is over, so m4 would appear alone if its id were not remembered as
        // gathered. m5 is new and does appear.
        QTest::newRow("a gathered message never comes alone later")
            << shows(4, 0, 1) + QStringList{"show m4 @3000", "show m5 @3001"}
            << QStringList{"m1", "m2", "m3", "1 条新消息", "m5"};
        // The same message shown alone is replaced in place, and counts as an arrival.
        QTest::newRow("a message shown alone may come again")
            << QStringList{"show m1 @0", "show m1 @1", "show m1 @2", "show m2 @3"}
            << QStringList{"m1", "m1", "m1", "1 条新消息"};
    }
    void burst()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QCOMPARE(play(steps), shown);
    }

    void withdraw_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");

        // Leaves m1 to m3 shown alone and m4 and m5 in a summary of 2, with the last arrival at 4
        // ms.
        const QStringList burst = shows(5, 0, 1);
        const QStringList burstShown{"m1", "m2", "m3", "1 条新消息", "2 条新消息"};
        // The count drops from 2 to 1 and grows again from there when m6 joins.
        QTest::newRow("a withdrawn message leaves the growing count")
            << burst + QStringList{"withdraw m4 @10", "show m6 @20"}
            << burstShown + QStringList{"1 条新消息", "2 条新消息"};
        // Seven messages leave four in the summary, and the two withdrawals take it to 3 and then
        // 2.
        QTest::newRow("each withdrawal shows the smaller count")
            << shows(7, 0, 1) + QStringList{"withdraw m6 @10", "withdraw m4 @11"}
            << QStringList{"m1", "m2", "m3"} + summaries(1, 4) +
                   QStringList{"3 条新消息", "2 条新消息"};
        // Emptying the summary closes it but doesn't end the burst: m6 at 20 ms is well within two
        // seconds of the last arrival, so it is gathered into a summary that starts again at 1.
        QTest::newRow("down to none the summary goes; the burst goes on")
            << burst + QStringList{"withdraw m4 @10", "withdraw m5 @11", "show m6 @20"}
            << burstShown + QStringList{"1 条新消息", "closed summary", "1 条新消息"};
        QTest::newRow("withdrawing twice counts once")
            << burst + QStringList{"withdraw m5 @10", "withdraw m5 @11"}
            << burstShown + QStringList{"1 条新消息"};
        // Withdrawing acts only on the summary's count. A message that appeared alone is neither
        // closed nor subtracted.
        QTest::newRow("a message shown alone")
            << burst + QStringList{"withdraw m1 @10"} << burstShown;
        QTest::newRow("an unknown message") << burst + QStringList{"withdraw m9 @10"} << burstShown;
        // At 2004 two quiet seconds have passed since 4 ms. The summary still follows the
        // withdrawal, while m6 is shown alone because the burst is over.
        QTest::newRow("after the burst ended: the count still drops")
            << burst + QStringList{"withdraw m4 @2004", "show m6 @2005"}
            << burstShown + QStringList{"1 条新消息", "m6"};
        // The summary's members are remembered for as long as it stands, with no time limit.
        QTest::newRow("a summarised message read long after")
            << burst + QStringList{"withdraw m4 @60000", "withdraw m5 @60001"}
            << burstShown + QStringList{"1 条新消息", "closed summary"};
        QTest::newRow("no burst") << QStringList{"show m1 @0", "withdraw m1 @1"}
                                  << QStringList{"m1"};
    }
    void withdraw()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QCOMPARE(play(steps), shown);
    }

    void announce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("none missed") << QStringList{"announce @0"} << QStringList{};
        QTest::newRow("one") << QStringList{"announce m1 @0"} << QStringList{"m1"};
        QTest::newRow("three") << QStringList{"announce m1 m2 m3 @0"}
                               << QStringList{"m1", "m2", "m3"};
        // Up to three missed messages appear alone. From four on there is only the summary, which
        // then counts every one of them, unlike a burst, where the first three stay outside it.
        QTest::newRow("four") << QStringList{"announce m1 m2 m3 m4 @0"}
                              << QStringList{"4 条新消息"};
        QTest::newRow("shown ones are skipped")
            << QStringList{"show m1 @0", "announce m1 m2 @10"} << QStringList{"m1", "m2"};
        // Messages already shown are dropped before the number is judged: four less m1 leaves
        // three, so no summary is made.
        QTest::newRow("skipped ones leave three to show alone")
            << QStringList{"show m1 @0", "announce m1 m2 m3 m4 @10"}
            << QStringList{"m1", "m2", "m3", "m4"};
        QTest::newRow("all already shown")
            << QStringList{"show m1 @0", "announce m1 @10"} << QStringList{"m1"};
        QTest::newRow("gathered ones are skipped")
            << shows(5, 0, 1) + QStringList{"announce m4 m5 m6 @3000"}
            << QStringList{"m1", "m2", "m3", "1 条新消息", "2 条新消息", "m6"};
        // Being counted in a summary is as good as being shown. The second list has six ids, five
        // of them known, and only m6 is left.
        QTest::newRow("announced ones are skipped next time")
            << QStringList{"announce m1 m2 m3 m4 m5 @0", "announce m1 m2 m3 m4 m5 m6 @10"}
            << QStringList{"5 条新消息", "m6"};
        // Repeats are dropped before counting, so four entries with three different ids still
        // appear alone.
        QTest::newRow("one missed twice in the list")
            << QStringList{"announce m1 m1 m2 m3 @0"} << QStringList{"m1", "m2", "m3"};
        QTest::newRow("a message of an announced summary never comes alone")
            << QStringList{"announce m1 m2 m3 m4 @0", "show m2 @3000"} << QStringList{"4 条新消息"};
        // The summary of 4 is still up when m8 is gathered, so the sum is 4 + 1. m5 to m7 appear
        // alone and are not counted.
        QTest::newRow("a burst after a time-away summary: one summary, the sum")
            << QStringList{"announce m1 m2 m3 m4 @0"} + shows(4, 3000, 1, 5)
            << QStringList{"4 条新消息", "m5", "m6", "m7", "5 条新消息"};
        // The burst left 2 in the summary and the announcement brings 4 more, shown as a single 6.
        QTest::newRow("time away after a burst: one summary, the sum")
            << shows(5, 0, 1) + QStringList{"announce m6 m7 m8 m9 @5000"}
            << QStringList{"m1", "m2", "m3", "1 条新消息", "2 条新消息", "6 条新消息"};
        // Past the limit the true number is unknown, so even two messages become a summary with an
        // open-ended count.
        QTest::newRow("past the limit: 99+, also for fewer than four")
            << QStringList{"more m1 m2 @0"} << QStringList{"99+ 条新消息"};
        // One withdrawal can't turn an open-ended count into an exact one, so 99+ is shown again.
        // When the last known member goes the summary closes, and the next one counts normally
        // from 4.
        QTest::newRow("past the limit: 99+ until the summary goes")
            << QStringList{"more m1 m2 @0", "withdraw m1 @1", "withdraw m2 @2",
                           "announce m3 m4 m5 m6 @3"}
            << QStringList{"99+ 条新消息", "99+ 条新消息", "closed summary", "4 条新消息"};
        // If the three announced at 0 counted as arrivals, m4 at 1 ms would be gathered at once.
        // Instead m4 to m6 appear alone and only m7 is gathered.
        QTest::newRow("not counted toward a burst")
            << QStringList{"announce m1 m2 m3 @0"} + shows(4, 1, 1, 4)
            << QStringList{"m1", "m2", "m3", "m4", "m5", "m6", "1 条新消息"};
    }
    void announce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QCOMPARE(play(steps), shown);
    }

    void disabledShowsNothing_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("a burst") << shows(6, 0, 1) + QStringList{"withdraw m5 @10"};
        QTest::newRow("a few missed") << QStringList{"announce m1 m2 @0"};
        QTest::newRow("many missed") << QStringList{"announce m1 m2 m3 m4 @0"};
    }
    void disabledShowsNothing()
    {
        QFETCH(QStringList, steps);
        FakeNotifier refusing;
        refusing.permissionAnswer = false;
        QCoro::waitFor(service().initialize(refusing, [] {}));
        QVERIFY(!service().isEnabled());
        // Runs the same steps as an enabled service would get, so withdrawals and summaries are
        // covered as well as single messages.
        perform(steps);
        QVERIFY(refusing.shown.isEmpty());
    }

    // Signed out: what the run showed goes, a show still on its way never
    // reaches the desktop, and the next account starts with a clean ledger.
    void endingTheRunClosesItsNotificationsAndForgets()
    {
        // Each show waits a moment before it is handed over.
        class SlowNotifier : public FakeNotifier
        {
        public:
            QCoro::Task<> show(quint32 id, QString title, QString body, QString payload) override
            {
                // The base class records the show straight away and the wait follows, so a
                // notification already counts as shown while the service is still waiting for this
                // call to finish.
                co_await FakeNotifier::show(id, title, body, payload);
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            }
        };
        // Declared before the pending task below, so it is still there when that task resumes.
        SlowNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        perform(shows(5, 0, 1)); // three alone, two in the summary
        // Two alone: the second is still waiting when the run ends.
        auto pending = service().announce({numbered("a1"), numbered("a2")});
        service().endRun();
        // Lets the held-back announcement run to its end, so that a2 would have had its chance to
        // appear before the checks. A task can only be moved, not copied.
        QCoro::waitFor(std::move(pending));

        QStringList shown;
        for (const auto &n : std::as_const(notifier.shown))
            shown << n.payload;
        // The two summary entries are the counts for m4 and m5. a1 was recorded before the run
        // ended; a2 is missing because its turn came afterwards.
        QCOMPARE(shown, (QStringList{"m1", "m2", "m3", "tesmo:summary", "tesmo:summary", "a1"}));
        // Compared as a set, since the order of closing doesn't matter. a1 has to be in it
        // although its show had not finished when the run ended.
        QSet<quint32> closed(notifier.closed.cbegin(), notifier.closed.cend());
        QCOMPARE(closed, (QSet<quint32>{NotificationService::notificationId(u"m1"),
                                        NotificationService::notificationId(u"m2"),
                                        NotificationService::notificationId(u"m3"),
                                        NotificationService::notificationId(u"a1"),
                                        NotificationService::summaryId()}));

        // The next run: nothing counted, nothing remembered.
        notifier.shown.clear();
        // In the old run this would have shown a smaller count. The check for exactly two shows
        // below proves that it now does nothing.
        service().withdraw(QStringLiteral("m4"));
        // Puts the old arrivals well outside the two-second window, so what follows depends on the
        // remembered ids alone.
        m_now += 10'000;
        QCoro::waitFor(service().showMessage(numbered("m4")));
        // Both ids would be held back by an old ledger: m4 had been gathered into a summary, and
        // m1 had been shown and would be skipped when announced.
        QCoro::waitFor(service().announce({numbered("m1")}));
        QCOMPARE(notifier.shown.size(), 2);
        QCOMPARE(notifier.shown.at(0).payload, QStringLiteral("m4"));
        QCOMPARE(notifier.shown.at(1).payload, QStringLiteral("m1"));
    }

    // What a first page after time away counts as missed.
    void timeAway_data()
    {
        // Steps: "asked" (a first page leaves), "landed N: ids" (page N lands
        // with messages "id@minute", "id@minute:r" for a read one), "gap",
        // "live id@minute" (a message announced live), "end" (signed out).
        // The result, for each page after the run's first: "-" when it ends no
        // gap, else the ids it holds as missed ("none").
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("missed");

        QTest::newRow("the run's first page: nothing")
            << QStringList{"asked", "landed 1: m2@2 m1@1"} << "";
        // The newest known before the gap is m2 at minute 2. n3 and n1 are later and unread, n2 is
        // later but read, and the result keeps the order of the page.
        QTest::newRow("after a gap: new, unread and never announced")
            << QStringList{"asked", "landed 1: m2@2 m1@1", "gap", "asked",
                           "landed 2: n3@5 n2@4:r n1@3 m2@2 m1@1"}
            << "n3 n1";
        QTest::newRow("older than the newest known: not new")
            << QStringList{"asked", "landed 1: m2@2", "gap", "asked", "landed 2: o1@1 m2@2"}
            << "none";
        // m9 was known before the gap, so the bar is minute 9 even though the last page held only
        // m1. m5 at minute 5 is below it and not missed.
        QTest::newRow("the newest known before the gap, not what the page shows")
            << QStringList{"asked", "landed 1: m9@9",     "asked", "landed 2: m1@1", "gap",
                           "asked", "landed 3: m5@5 m1@1"}
            << "- none";
        // n1 is new by its date but was already announced live, which leaves n2.
        QTest::newRow("announced live meanwhile: not again")
            << QStringList{"asked",     "landed 1: m1@1", "gap",
                           "live n1@3", "asked",          "landed 2: n2@4 n1@3 m1@1"}
            << "n2";
        // Nor does what it holds count as seen: it may have come during the gap.
        QTest::newRow("a page asked before the gap does not end it")
            << QStringList{"asked", "landed 1: m1@1",     "asked", "gap", "landed 2: n1@3 m1@1",
                           "asked", "landed 3: n1@3 m1@1"}
            << "- n1";
        // A date can't settle it for m2, which has none, so it is recognised by its id.
        QTest::newRow("seen before the gap, even without a date: not new")
            << QStringList{"asked", "landed 1: m2@- m1@1", "gap", "asked", "landed 2: m2@- m1@1"}
            << "none";
        // The live n1 at minute 5 doesn't raise the bar set at the first gap, minute 1, so n0 at
        // minute 3 still counts. Page 2 was asked between the two gaps and still ends the wait.
        QTest::newRow("a second gap before the page keeps the first one's newest")
            << QStringList{"asked", "landed 1: m1@1", "gap",   "asked",
                           "gap",   "live n1@5",      "asked", "landed 2: n2@6 n0@3 m1@1"}
            << "n2 n0";
        QTest::newRow("once ended, the same page ends nothing")
            << QStringList{"asked",          "landed 1: m1@1", "gap",           "asked",
                           "landed 2: n1@3", "asked",          "landed 3: n1@3"}
            << "n1 -";
        // Ending the run drops the open gap, so n1 is not reported although it is newer than m1.
        QTest::newRow("signed out: the next page is the new run's first")
            << QStringList{"asked", "landed 1: m1@1", "gap", "end", "asked", "landed 2: n1@3"}
            << "-";
        // An empty first page leaves no newest date to compare with, so being unread decides
        // alone: n1 counts and o1, already read, doesn't.
        QTest::newRow("nothing known before the gap: every unread one")
            << QStringList{"asked", "landed 1:", "gap", "asked", "landed 2: n1@3 o1@1:r"} << "n1";
    }
    void timeAway()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, missed);
        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));

        // "n2@4:r" becomes id n2, created at 09:04 UTC on a fixed day and marked read. With "@-"
        // the minute parses to 0 but isn't used, as created_at is left out.
        auto message = [](const QString &spec) {
            const QString id = spec.section(u'@', 0, 0);
            const int minute = spec.section(u'@', 1).section(u':', 0, 0).toInt();
            QJsonObject object{{"id", id}, {"title", id}};
            if (!spec.contains(u"@-"))
                object["created_at"] = QDateTime(QDate(2025, 3, 14), QTime(9, minute), Qt::UTC)
                                           .toString(Qt::ISODateWithMs);
            if (spec.endsWith(u":r"))
                object["read_at"] = QStringLiteral("2025-03-14T10:00:00");
            return Message(object);
        };
        // Page number to the value firstPageAsked() returned for it. Pages are numbered as they
        // are asked, so a step can land an earlier one late, after a gap has begun.
        QMap<int, quint64> asked;
        QStringList results;
        int pages = 0;
        for (const QString &step : std::as_const(steps)) {
            if (step == u"asked") {
                asked.insert(++pages, service().firstPageAsked());
            } else if (step == u"gap") {
                service().beginGap();
            } else if (step == u"end") {
                service().endRun();
            } else if (step.startsWith(u"live ")) {
                // Ten seconds apart, live messages can't form a burst, so they don't end up in a
                // summary.
                m_now += 10'000;
                QCoro::waitFor(service().showMessage(message(step.mid(5))));
            } else {
                const int number = step.section(u' ', 1, 1).chopped(1).toInt();
                QList<Message> items;
                // Splits at the first colon only, which keeps the ":r" of each message. Skipping
                // empty parts drops the space after the colon and makes "landed 1:" an empty page.
                for (const QString &spec : step.section(u':', 1).split(u' ', Qt::SkipEmptyParts))
                    items << message(spec);
                // Without a value the page ended no gap. With one, the gap is handed on to
                // missedIn() together with the same messages.
                const auto gap = service().firstPageLanded(asked.value(number), items);
                if (!gap) {
                    results << QStringLiteral("-");
                    continue;
                }
                QStringList ids;
                for (const Message &m : service().missedIn(*gap, items))
                    ids << m.id();
                results << (ids.isEmpty() ? QStringLiteral("none") : ids.join(u' '));
            }
        }
        // Only the outcomes that say something: the first page's "-" is implied.
        results.removeFirst();
        QCOMPARE(results.join(u' '), missed);
    }

    void clickShowsTheWindowWhateverWasClicked()
    {
        FakeWindowManager window;
        window.minimized = true;
        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [&window] { DesktopWindow::show(window); }));

        // The payload plays no part: this text belongs to no message, and the empty one further
        // down opens the window just the same.
        Q_EMIT notifier.activated(QStringLiteral("whatever"));
        QCOMPARE(window.calls, (QStringList{"restore", "show", "focus"}));

        // Also when notifications are refused: a click on an older one still counts.
        window.calls.clear();
        notifier.permissionAnswer = false;
        QCoro::waitFor(service().initialize(notifier, [&window] { DesktopWindow::show(window); }));
        Q_EMIT notifier.activated(QString());
        QCOMPARE(window.calls, (QStringList{"show", "focus"}));
    }

    void initialisingAgainForgetsTheOldNotifier()
    {
        int opened = 0;
        FakeNotifier first;
        QCoro::waitFor(service().initialize(first, [&opened] { ++opened; }));
        FakeNotifier second;
        QCoro::waitFor(service().initialize(second, [&opened] { ++opened; }));
        // Both callbacks raise the same counter, so zero means that the old notifier's signal
        // reached neither of them.
        Q_EMIT first.activated(QString());
        QCOMPARE(opened, 0);
        QCoro::waitFor(service().showMessage(record(R"({"id":"m1"})")));
        QVERIFY(first.shown.isEmpty());
        QCOMPARE(second.shown.size(), 1);
    }
};

// Provides the application object whose event loop waitFor(), the timed sleep and the polling
// checks depend on.
QTEST_MAIN(NotificationServiceTest)
#include "tst_notification_service.moc"
