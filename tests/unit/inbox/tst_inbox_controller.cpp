/*
 * Checks InboxController with a real ApiClient against a local test HTTP server, while the inbox's
 * clock, timers, wake-ups and notifier are in the tests' hands. Fixture wires these together: a
 * test sets what the routes answer, starts the inbox, sends events down the open stream or closes
 * it, then looks at the list, the counters and the notifications. Records are written as short
 * text specs and packed into pages by pageOf(). ServiceModel plays the service's side, filtering,
 * counting and paging its own messages, so that the larger tests compare the client with computed
 * figures. Network answers need the event loop, hence the QTRY macros, while the inbox's timers
 * are fired by hand.
 */
#include "api/api_client.h"
#include "api/message_event_stream.h"
#include "fake_platform.h"
#include "home/home_controller.h"
#include "inbox/inbox_controller.h"
#include "inbox/message_list_model.h"
#include "inbox/notification_service.h"
#include "local_zone.h"
#include "manual_timers.h"
#include "memory_stores.h"
#include "platform/local_date.h"
#include "platform/wake_monitor.h"
#include "session/session.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace tesmo;
using namespace tesmo::fakes;
using namespace tesmo::test;

namespace {

const QByteArray mePath = "/api/v1/me";
const QByteArray listPath = "/api/v1/messages";
const QByteArray streamPath = "/api/v1/messages/stream";

// "m1" is an unread ordinary message, "m1:r" a read one; "m1:e" has level
// error. Titles are "title <id>", bodies "body <id>", the source "CI".
QJsonObject record(const QString &spec)
{
    // The part after the first colon is a set of letters, each looked for on its own, so "m1:re"
    // is read and an error. Without a colon parts.value(1) is empty and no flag is set.
    const QStringList parts = spec.split(QLatin1Char(':'));
    const QString id = parts.first();
    const QString flags = parts.value(1);
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), QStringLiteral("title ") + id},
                       {QStringLiteral("body"), QStringLiteral("body ") + id},
                       {QStringLiteral("source_name"), QStringLiteral("CI")},
                       {QStringLiteral("level"), flags.contains(QLatin1Char('e'))
                                                     ? QStringLiteral("error")
                                                     : QStringLiteral("info")},
                       {QStringLiteral("read_at"), flags.contains(QLatin1Char('r'))
                                                       ? QJsonValue(QStringLiteral("2025-01-01"))
                                                       : QJsonValue(QJsonValue::Null)}};
    return object;
}

// A record created `minutes` after 09:00 on 14 March 2025.
QJsonObject dated(const QString &spec, int minutes)
{
    // record() leaves created_at out, so tests that depend on which message is newer need this
    // one: dated("n1", 5) is from 09:05 UTC and newer than dated("m2", 2).
    QJsonObject object = record(spec);
    object[QStringLiteral("created_at")] = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC)
                                               .addSecs(minutes * 60)
                                               .toString(Qt::ISODateWithMs);
    return object;
}

// Numbers start at 1 and are not padded: specs("m", 3) gives m1, m2, m3.
QStringList specs(const QString &first, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << first + QString::number(i + 1);
    return list;
}

// total counts what matches the filter; the other two figures cover the whole inbox. They are
// passed in and not counted from the records, so a page can hold 2 records and claim 30.
QByteArray pageOf(const QList<QJsonObject> &records, int total, int allTotal, int unreadTotal,
                  int page = 1)
{
    QJsonArray data;
    for (const QJsonObject &object : records)
        data.append(object);
    const QJsonObject meta{{QStringLiteral("page"), page},
                           {QStringLiteral("page_size"), 20},
                           {QStringLiteral("total"), total},
                           {QStringLiteral("all_total"), allTotal},
                           {QStringLiteral("unread_total"), unreadTotal}};
    return QJsonDocument(
               QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("meta"), meta}})
        .toJson(QJsonDocument::Compact);
}

// The form for lists whose dates do not matter; it turns specs into records and leaves the rest to
// pageOf().
QByteArray page(const QStringList &items, int page, int total, int allTotal, int unreadTotal)
{
    QList<QJsonObject> records;
    for (const QString &spec : items)
        records.append(record(spec));
    return pageOf(records, total, allTotal, unreadTotal, page);
}

QStringList idsOf(const MessageListModel &model)
{
    QStringList ids;
    for (const Message &message : model.items())
        ids << message.id();
    return ids;
}

// Loads the first page as the view does; true once it has landed or failed.
bool loaded(InboxController &inbox)
{
    // The spy is attached before the call, so a signal emitted inside load() is counted. Two
    // signals mean the load is over, whether it succeeded or not, so callers check hasFailed()
    // where it matters.
    QSignalSpy state(&inbox, &InboxController::stateChanged);
    inbox.load();
    // Once as the load starts, once as it ends.
    return QTest::qWaitFor([&] { return state.size() >= 2; });
}

// Members are destroyed in reverse order: the inbox first, then the client, then the session,
// timers and server they refer to. A new member that either of them uses has to be declared above
// them.
struct Fixture
{
    explicit Fixture(ApiClientOptions options = {})
    {
        if (!server.listen())
            qFatal("test server cannot listen");
        // Routes that every test needs: the user record and a stream the test can write to. The
        // message list has no default, so a test that loads must set one.
        server.route("GET", mePath,
                     Answer::json(200, QByteArray(R"({"data":{"account":"8823019945"}})")));
        server.route("GET", streamPath, Answer::stream());
        client = std::make_unique<ApiClient>(session, timers, server.baseUrl(), options);
        // The notification service finishes its start-up before the inbox is built on it.
        run(notifications.initialize(notifier, [] {}));
        inbox =
            std::make_unique<InboxController>(*client, session, notifications, wake, clock, timers);
    }

    // The first page of every load (the service's own filtering is not the
    // point here).
    void serve(const QStringList &items, int total, int allTotal, int unreadTotal)
    {
        // Replaces the route for later requests, so a call in the middle of a test changes what
        // the next load brings. A request that is already held is not touched.
        server.route("GET", listPath,
                     Answer::json(200, page(items, 1, total, allTotal, unreadTotal)));
    }

    // Started, listening to the stream and done with the first page.
    Exchange *startLive()
    {
        // The spy must be there before start(), or a page that lands early would be missed. The
        // test waits for the stream and for the page, so events sent through the returned exchange
        // meet a list that holds its first page.
        QSignalSpy landed(inbox->messages(), &QAbstractItemModel::modelReset);
        inbox->start();
        if (!QTest::qWaitFor(
                [&] { return server.exchanges(streamPath).size() == 1 && !landed.isEmpty(); }))
            qFatal("the stream was not opened or the first page did not come");
        return server.exchanges(streamPath).constLast();
    }

    // One server-sent event: a type line, a data line and the blank line that ends it. The JSON
    // has to be compact, since a line break inside it would end the data line.
    static void sendEvent(Exchange *stream, const QString &type, const QJsonObject &data)
    {
        stream->send("event: " + type.toUtf8() +
                     "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n");
    }

    // Counts requests for any page of the list, so a load-more counts as much as a first page.
    qsizetype loads() const { return server.requests(listPath).size(); }

    // Loads the next page as the view does; true once that is over.
    bool loadedMore()
    {
        // When loadMore() declines to ask, the flag is already down and this is true at once;
        // tests tell the two cases apart by the number of requests.
        inbox->loadMore();
        return QTest::qWaitFor([this] { return !inbox->isLoadingMore(); });
    }

    // A later round trip on the same client: answers sent before it have
    // landed by its end.
    void settle() { run(client->me()); }

    // The pending reconnection, if one is.
    ManualTimers::Timer *reconnection() const { return timers.pending(LiveFeed::reconnectDelay); }
    // The service's end of the latest stream is still open.
    bool listening() const
    {
        // Before the first stream has been asked for, this counts as not listening.
        const QList<Exchange *> streams = server.exchanges(streamPath);
        return !streams.isEmpty() && streams.constLast()->isOpen();
    }

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    // A local time with milliseconds. Marking a message read writes this time into the record, and
    // openUnreadMarksReadThenShows() expects it to the last digit.
    FakeClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7, 250))};
    ManualTimers timers;
    // Built with a token pair, so a test begins signed in; noReconnectOnceSignedOut() clears it.
    Session session{store,
                    preferences,
                    clock,
                    timers,
                    QStringLiteral("a1"),
                    QStringLiteral("r1"),
                    QDateTime::currentDateTime()};
    TestHttpServer server;
    FakeClipboard clipboard;
    FakeNotifier notifier;
    // Works on the system clock, unlike the inbox: moving the fake clock does not move the time by
    // which bursts of notifications are measured.
    NotificationService notifications{Clock::system()};
    WakeMonitor wake;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<InboxController> inbox;
};

// The figures in the order of a page's meta data: Counts{45, 50, 7} is 45 matching the filter, 50
// in all and 7 unread in all. Comparing them as one value makes a failure print the three
// together, as 45/50/7.
struct Counts
{
    int total;
    int allTotal;
    int unreadTotal;
    bool operator==(const Counts &) const = default;
};

Counts countsOf(const InboxController &inbox)
{
    return {inbox.total(), inbox.allTotal(), inbox.unreadTotal()};
}

// The service's side of the order table: messages newest first, filtered,
// counted and paged as the service does.
struct ServiceModel
{
    // Newest first. Nothing sorts this list: apply() puts a new message in front and itemsOf()
    // cuts pages by position, so whoever fills it has to keep the order.
    QList<QJsonObject> messages;

    // 90 messages, m90 the newest: every third from "Build", every third of
    // level error, every fourth read.
    static ServiceModel ninety()
    {
        // 30 messages come from "Build", 30 others have level error and 68 are unread, so each
        // filter leaves more than one page of 20. No message is both from "Build" and an error,
        // since that would need n % 3 to be 0 and 1.
        ServiceModel model;
        for (int n = 90; n >= 1; --n) {
            const QString id = QStringLiteral("m%1").arg(n, 2, 10, QLatin1Char('0'));
            model.messages.append(
                {{"id", id},
                 {"title", QStringLiteral("title ") + id},
                 {"body", "body"},
                 {"source_name", n % 3 == 0 ? "Build" : "CI"},
                 {"level", n % 3 == 1 ? "error" : "info"},
                 {"read_at", n % 4 == 0 ? QJsonValue("2025-03-01T08:00:00") : QJsonValue()}});
        }
        return model;
    }

    // The conditions are joined by "and", and one that the query lacks lets everything pass. The
    // level must be equal; source and text are looked for inside the field, whatever the case. The
    // text may stand in the title or in the body.
    static bool matches(const QJsonObject &message, const QUrlQuery &query)
    {
        if (query.queryItemValue("unread_only") == u"true" && !message["read_at"].isNull())
            return false;
        const QString level = query.queryItemValue("level");
        if (!level.isEmpty() && message["level"].toString() != level)
            return false;
        const QString source = query.queryItemValue("source", QUrl::FullyDecoded).toLower();
        if (!source.isEmpty() && !message["source_name"].toString().toLower().contains(source))
            return false;
        const QString text = query.queryItemValue("q", QUrl::FullyDecoded).toLower();
        return text.isEmpty() || message["title"].toString().toLower().contains(text) ||
               message["body"].toString().toLower().contains(text);
    }

    QList<QJsonObject> matching(const QUrlQuery &query) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &message : messages)
            if (matches(message, query))
                out.append(message);
        return out;
    }

    QList<QJsonObject> itemsOf(const QUrlQuery &query) const
    {
        // A query without a page number gives 0 here, which is raised to 1. Page 2 starts at
        // position 20, and a page past the end is empty.
        const int number = std::max(1, query.queryItemValue("page").toInt());
        return matching(query).mid((number - 1) * 20, 20);
    }

    Counts figures(const QUrlQuery &query) const
    {
        // The unread figure covers the whole inbox; of the three, only the first follows the
        // filter. The page number changes none of them.
        const auto unread =
            std::count_if(messages.cbegin(), messages.cend(),
                          [](const QJsonObject &m) { return m["read_at"].isNull(); });
        return {int(matching(query).size()), int(messages.size()), int(unread)};
    }

    QByteArray answer(const QUrlQuery &query) const
    {
        // Rows and figures are taken in one go, so a page is a snapshot of one moment. crossing()
        // relies on this to take a page just before or just after a change.
        const Counts counts = figures(query);
        return pageOf(itemsOf(query), counts.total, counts.allTotal, counts.unreadTotal,
                      std::max(1, query.queryItemValue("page").toInt()));
    }

    // Carries a change out on the service's side. A created record goes in front without a search
    // for its id; for the other types an unknown id changes nothing. A deletion needs the id
    // alone, while any remaining type puts data in the old record's place, so data must then be a
    // whole record.
    void apply(const QString &type, const QJsonObject &data)
    {
        const QString id = data["id"].toString();
        if (type == u"message.created") {
            messages.prepend(data);
            return;
        }
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages.at(i)["id"].toString() != id)
                continue;
            if (type == u"message.deleted")
                messages.removeAt(i);
            else
                messages[i] = data;
            return;
        }
    }
};

// The list as a person sees it: ids, read ones marked.
QStringList shownOf(const InboxController &inbox)
{
    // This and the overload below give the same form, such as "m88:r" for a read message, from the
    // client's list and from the service's records. One comparison then covers ids, order and read
    // marks.
    QStringList shown;
    for (const Message &message : inbox.messages()->items())
        shown << message.id() + (message.isUnread() ? QString() : QStringLiteral(":r"));
    return shown;
}

QStringList shownOf(const QList<QJsonObject> &records)
{
    QStringList shown;
    for (const QJsonObject &record : records)
        shown << record["id"].toString() + (record["read_at"].isNull() ? QString() : ":r");
    return shown;
}

} // namespace

namespace QTest {
// QTest releases this text with delete[], so it has to come from qstrdup().
template <> char *toString(const Counts &counts)
{
    return qstrdup(QByteArray::number(counts.total) + "/" + QByteArray::number(counts.allTotal) +
                   "/" + QByteArray::number(counts.unreadTotal));
}
} // namespace QTest

Q_DECLARE_METATYPE(Counts)

class InboxControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A window open across midnight: today's "09:00" becomes the date, at the
    // new day's first instant, after a wake, or when the clock is set.
    void timesFollowTheLocalDay_data()
    {
        // Twelve rows: each zone with each of the three ways in which the new day is noticed. The
        // ways end in the same redraw, so the test body differs only in what it triggers.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("moment");
        // 09:00 UTC is the morning, the evening before or the same night in
        // these; an unknown zone has UTC's dates.
        for (const QByteArray zone :
             {"Asia/Shanghai", "America/Los_Angeles", "Pacific/Kiritimati", "Europe/Berln"}) {
            QTest::addRow("%s, the new date begins", zone.constData())
                << zone << QStringLiteral("timer");
            QTest::addRow("%s, woke the next day", zone.constData())
                << zone << QStringLiteral("wake");
            QTest::addRow("%s, clock set to the next day", zone.constData())
                << zone << QStringLiteral("clock");
        }
    }
    void timesFollowTheLocalDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, moment);
        // Pinned before the fixture is built, because the inbox sets its midnight timer from local
        // time in its constructor. Declared first, it is also undone last.
        const LocalZone pinned(zone);
        Fixture f;
        const QJsonObject message = dated(QStringLiteral("m1"), 0);
        // The expected times are worked out in the pinned zone: 09:00 UTC on 14 March is 17:00 in
        // Asia/Shanghai and 23:00 in Pacific/Kiritimati.
        const QDateTime created =
            QDateTime::fromString(message[QStringLiteral("created_at")].toString(), Qt::ISODate)
                .toLocalTime();
        // The timer is looked up by its delay, so this must come before the clock is moved: the
        // inbox computed the same delay from the same time.
        ManualTimers::Timer *day = f.timers.pending(untilNextLocalDate(f.clock.now()));
        QVERIFY(day);
        // One second before midnight on the message's own day: it is still today's, so the time of
        // day is shown.
        f.clock.set(QDateTime(created.date(), QTime(23, 59, 59), Qt::LocalTime));
        f.server.route("GET", listPath, Answer::json(200, pageOf({message}, 1, 1, 1)));
        QVERIFY(loaded(*f.inbox));
        MessageListModel *model = f.inbox->messages();
        const auto time = [&] {
            return model->data(model->index(0), MessageListModel::TimeRole).toString();
        };
        QCOMPARE(time(), created.toString(QStringLiteral("HH:mm")));

        QSignalSpy redrawn(model, &QAbstractItemModel::dataChanged);
        // Two seconds later, on the next day. The message itself has not changed, so a redraw can
        // come only from one of the three triggers below.
        f.clock.set(QDateTime(created.date().addDays(1), QTime(0, 0, 1), Qt::LocalTime));
        if (moment == QStringLiteral("timer"))
            QVERIFY(day->fire());
        else if (moment == QStringLiteral("wake"))
            Q_EMIT f.wake.woke();
        else
            Q_EMIT f.wake.clockChanged();
        QCOMPARE(redrawn.size(), 1);
        // The third argument of dataChanged lists the roles: the time alone, so a view need not
        // draw the rest of the row anew.
        QCOMPARE(redrawn.constFirst().at(2).value<QList<int>>(),
                 QList<int>{MessageListModel::TimeRole});
        // Month and day carry no leading zeros: 14 March is 3月14日.
        QCOMPARE(time(),
                 QStringLiteral("%1月%2日").arg(created.date().month()).arg(created.date().day()));
        // The next date is counted from the clock as it is now.
        QCOMPARE(day->delay(), untilNextLocalDate(f.clock.now()));
        QVERIFY(day->isActive());
    }

    void liveEvents_data()
    {
        // A row gives the loaded page with its counters, a filter and one event, then the list,
        // the counters and the number of notifications expected after it. Flags in the expected
        // specs are dropped before comparing, so they only inform the reader.
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<Counts>("counts");
        QTest::addColumn<QString>("filter"); // "unread", "level=error", "query= DISK ", "source=ci"
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<Counts>("expectedCounts");
        QTest::addColumn<int>("notifications");

        const QStringList twenty = specs(QStringLiteral("m"), 20);
        // n1, m1 and so on up to m19: the list stays at 20 rows, so m20 falls out. It is still one
        // of the service's messages, so the counters rise from 45/50/7 to 46/51/8.
        QStringList newFirst = twenty;
        newFirst.prepend(QStringLiteral("n1"));
        newFirst.removeLast();
        QTest::newRow("created, new id, full page: newest in, oldest out")
            << twenty << Counts{45, 50, 7} << QString() << "message.created" << record("n1")
            << newFirst << Counts{46, 51, 8} << 1;
        // An id that is already listed is not a new message. It moves to the front and is
        // notified, but the counters stay, the unread one too, although this record arrives read.
        QTest::newRow("created, known id: moved to the front, counters kept")
            << QStringList{"m1", "m2", "m3"} << Counts{3, 3, 3} << QString() << "message.created"
            << record("m3:r") << QStringList{"m3", "m1", "m2"} << Counts{3, 3, 3} << 1;
        QTest::newRow("created, new id not matching: notified and counted, not listed")
            << QStringList{"m1:e"} << Counts{1, 4, 2} << "level=error"
            << "message.created" << record("n1") << QStringList{"m1"} << Counts{1, 5, 3} << 1;
        // The new record lacks the error level, so m2 no longer belongs to the filtered list. Its
        // id was known, and the figures are left at 2/2/2.
        QTest::newRow("created, known id no longer matching: leaves the list")
            << QStringList{"m1:e", "m2:e"} << Counts{2, 2, 2} << "level=error"
            << "message.created" << record("m2") << QStringList{"m1"} << Counts{2, 2, 2} << 1;
        // The search is typed with spaces around it and in capitals; it is trimmed and compared
        // without regard to case. The record has no read_at and therefore counts as unread.
        QTest::newRow("created, query in capitals matches small letters in the body")
            << QStringList{"m1"} << Counts{1, 1, 1} << "query= DISK "
            << "message.created"
            << QJsonObject{{"id", "n1"}, {"title", "x"}, {"body", "the disk is full"}}
            << QStringList{"n1", "m1"} << Counts{2, 2, 2} << 1;
        QTest::newRow("created, source matched case-insensitively")
            << QStringList{} << Counts{0, 0, 0} << "source=ci"
            << "message.created" << QJsonObject{{"id", "n1"}, {"source_name", "Build CI"}}
            << QStringList{"n1"} << Counts{1, 1, 1} << 1;
        // A created record is added to the unread figure even though it carries a read time, here
        // from 1 to 2. The filter keeps it off the list and out of the first figure.
        QTest::newRow("created, unread only: a read record does not enter")
            << QStringList{"m1"} << Counts{1, 1, 1} << "unread"
            << "message.created" << record("n1:r") << QStringList{"m1"} << Counts{1, 2, 2} << 1;
        QTest::newRow("read, listed unread: replaced, unread lowered")
            << QStringList{"m1", "m2"} << Counts{2, 2, 2} << QString() << "message.read"
            << record("m2:r") << QStringList{"m1", "m2"} << Counts{2, 2, 1} << 0;
        // With unread only, reading a message takes it out of the list and lowers the matching
        // total along with the unread figure, while the figure for the whole inbox stays at 5.
        QTest::newRow("read, listed with unread only: removed")
            << QStringList{"m1", "m2"} << Counts{2, 5, 2} << "unread"
            << "message.read" << record("m1:r") << QStringList{"m2"} << Counts{1, 5, 1} << 0;
        // x9 is not listed, so the client cannot know whether it was unread and asks the service.
        // The route still answers 1/9/4, so the figures come back as they were.
        QTest::newRow("read, not listed: the service's figures, unchanged here")
            << QStringList{"m1"} << Counts{1, 9, 4} << QString() << "message.read" << record("x9:r")
            << QStringList{"m1"} << Counts{1, 9, 4} << 0;
        QTest::newRow("deleted, read message: unread kept")
            << QStringList{"m1:r", "m2"} << Counts{2, 2, 1} << QString() << "message.deleted"
            << QJsonObject{{"id", "m1"}} << QStringList{"m2"} << Counts{1, 1, 1} << 0;
        QTest::newRow("deleted, unread message: all three lowered")
            << QStringList{"m1:r", "m2"} << Counts{2, 2, 1} << QString() << "message.deleted"
            << QJsonObject{{"id", "m2"}} << QStringList{"m1:r"} << Counts{1, 1, 0} << 0;
        // The page lists m1 while its counters say zero. Lowering them for the deletion has to
        // stop at zero and not reach -1.
        QTest::newRow("deleted, counters at zero stay at zero")
            << QStringList{"m1"} << Counts{0, 0, 0} << QString() << "message.deleted"
            << QJsonObject{{"id", "m1"}} << QStringList{} << Counts{0, 0, 0} << 0;
        QTest::newRow("read, counters at zero stay at zero")
            << QStringList{"m1"} << Counts{1, 1, 0} << QString() << "message.read" << record("m1:r")
            << QStringList{"m1"} << Counts{1, 1, 0} << 0;
        // The event still reaches the stream's signal, so the test can wait for it as for the
        // others and then find nothing changed.
        QTest::newRow("unknown type: ignored")
            << QStringList{"m1"} << Counts{1, 1, 1} << QString() << "message.pinned"
            << QJsonObject{{"id", "m1"}} << QStringList{"m1"} << Counts{1, 1, 1} << 0;
    }
    void liveEvents()
    {
        QFETCH(QStringList, loaded);
        QFETCH(Counts, counts);
        QFETCH(QString, filter);
        QFETCH(QString, type);
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, expected);
        QFETCH(Counts, expectedCounts);
        QFETCH(int, notifications);

        Fixture f;
        f.serve(loaded, counts.total, counts.allTotal, counts.unreadTotal);
        // mid(6) drops "level=" or "query=", six letters each; "source=" has seven.
        if (filter == QLatin1String("unread"))
            f.inbox->setUnreadFilter(true);
        else if (filter.startsWith(QLatin1String("level=")))
            f.inbox->setLevelFilter(filter.mid(6));
        else if (filter.startsWith(QLatin1String("query=")))
            f.inbox->setSearchText(filter.mid(6));
        else if (filter.startsWith(QLatin1String("source=")))
            f.inbox->setSourceText(filter.mid(7));
        f.inbox->applyTextFilters();
        // A filter has started a load of its own. It has to end before startLive(), whose spy
        // would otherwise take that page for the first one of the started inbox.
        if (!filter.isEmpty())
            QTRY_VERIFY(!f.inbox->isLoading());
        Exchange *stream = f.startLive();
        QCOMPARE(idsOf(*f.inbox->messages()).size(), loaded.size());

        // Attached after the first page: from here on a reset would mean that an event threw the
        // whole list away instead of adding, moving or removing single rows.
        QSignalSpy resets(f.inbox->messages(), &QAbstractItemModel::modelReset);
        // Slots run in the order in which they were connected, and this spy comes after the
        // inbox's own. Once it has counted the event, the inbox has dealt with it.
        QSignalSpy merged(f.inbox->findChild<MessageEventStream *>(),
                          &MessageEventStream::messageEvent);
        Fixture::sendEvent(stream, type, data);
        QTRY_COMPARE(merged.size(), 1);
        // A change nobody here knew of is counted by the service's figures.
        f.settle();
        QCOMPARE(idsOf(*f.inbox->messages()), [&] {
            QStringList ids;
            for (const QString &spec : expected)
                ids << spec.section(QLatin1Char(':'), 0, 0);
            return ids;
        }());
        QCOMPARE(countsOf(*f.inbox), expectedCounts);
        QCOMPARE(f.notifier.shown.size(), notifications);
        QCOMPARE(resets.size(), 0);
        if (type == QLatin1String("message.read") &&
            f.inbox->messages()->contains(data["id"].toString()))
            QVERIFY(!f.inbox->messages()
                         ->at(f.inbox->messages()->indexOf(data["id"].toString()))
                         .isUnread());
    }

    // A change to a message the inbox never saw (older than what is loaded):
    // whether it was unread or matched is the service's to say.
    void aChangeToAnUnknownMessageIsCountedByTheService_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<Counts>("after"); // the service's figures after it
        QTest::newRow("read") << "message.read" << Counts{1, 9, 3};
        QTest::newRow("deleted") << "message.deleted" << Counts{1, 8, 3};
    }
    void aChangeToAnUnknownMessageIsCountedByTheService()
    {
        QFETCH(QString, type);
        QFETCH(Counts, after);
        Fixture f;
        f.serve({"m1"}, 1, 9, 4);
        Exchange *stream = f.startLive();
        const qsizetype loads = f.loads();
        // The new figures must be in place before the event is sent, because the event itself
        // makes the client ask for them.
        f.serve({"m1"}, after.total, after.allTotal, after.unreadTotal);
        Fixture::sendEvent(stream, type, record("x9:r"));
        QTRY_COMPARE(countsOf(*f.inbox), after);
        // One request, and the list stays as it was: the answer is used for its figures.
        QCOMPARE(f.loads(), loads + 1);
        QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"m1"});

        // Known now: a second change of it asks nothing.
        Fixture::sendEvent(stream, type, record("x9:r"));
        f.settle();
        // A request that should not come cannot be waited for; the round trip and this short pause
        // give it time to show up.
        QTest::qWait(20);
        QCOMPARE(f.loads(), loads + 1);
    }

    void createdNotifiesWithSourceAndTitle()
    {
        Fixture f;
        f.serve({}, 0, 0, 0);
        Exchange *stream = f.startLive();
        Fixture::sendEvent(
            stream, QStringLiteral("message.created"),
            QJsonObject{
                {"id", "n1"}, {"title", "构建失败"}, {"body", "main"}, {"source_name", "CI"}});
        QTRY_COMPARE(f.notifier.shown.size(), 1);
        QCOMPARE(f.notifier.shown.first().title, QStringLiteral("CI · 构建失败"));
        QCOMPARE(f.notifier.shown.first().body, QStringLiteral("main"));
        // The payload is the bare id. Other tests use it to tell which message a notification
        // stands for.
        QCOMPARE(f.notifier.shown.first().payload, QStringLiteral("n1"));
    }

    void failedLoadKeepsTheListUntilANewMessage()
    {
        Fixture f;
        f.serve({"m1", "m2"}, 2, 2, 2);
        Exchange *stream = f.startLive();
        QCOMPARE(f.inbox->me()->account(), QStringLiteral("8823019945"));

        f.server.route("GET", listPath,
                       Answer::json(503, QByteArray(R"({"error":{"message":"服务维护中"}})")));
        // loaded() is true for a load that failed as well, so the state is checked by hasFailed()
        // next.
        QVERIFY(loaded(*f.inbox));
        QVERIFY(f.inbox->hasFailed());
        QVERIFY(!f.inbox->isLoading());
        QCOMPARE(f.inbox->errorMessage(), QStringLiteral("服务维护中"));
        // The failed reload touches neither rows nor counters; what the last good page brought
        // stays in view beside the error.
        QCOMPARE(idsOf(*f.inbox->messages()), (QStringList{"m1", "m2"}));
        QCOMPARE(countsOf(*f.inbox), (Counts{2, 2, 2}));

        QSignalSpy state(f.inbox.get(), &InboxController::stateChanged);
        // A live message clears the error without a new load and joins the rows kept from before,
        // so n1 stands in front of m1 and m2.
        Fixture::sendEvent(stream, QStringLiteral("message.created"), record("n1"));
        QTRY_VERIFY(!f.inbox->hasFailed());
        QVERIFY(state.size() >= 1);
        QCOMPARE(idsOf(*f.inbox->messages()), (QStringList{"n1", "m1", "m2"}));
    }

    void failureTexts_data()
    {
        QTest::addColumn<QByteArray>("mePath");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("message");
        QTest::newRow("service message") << mePath << true << "服务维护中";
        QTest::newRow("cannot connect")
            << mePath << false << "无法连接Tesmo服务，请检查网络与 API 地址";
        QTest::newRow("malformed answer: no internal text")
            << QByteArray("/malformed") << true << "服务暂时不可用，请稍后重试";
    }
    void failureTexts()
    {
        QFETCH(QByteArray, mePath);
        QFETCH(bool, reachable);
        QFETCH(QString, message);
        Fixture f;
        f.serve({}, 0, 0, 0);
        // The fetched column hides the global path of the same name, hence the "::". Rows that
        // carry the real path get a 503 with the service's own text; the other gets a well-formed
        // answer whose data is a number where a user record belongs.
        if (mePath == ::mePath)
            f.server.route("GET", ::mePath,
                           Answer::json(503, QByteArray(R"({"error":{"message":"服务维护中"}})")));
        else
            f.server.route("GET", ::mePath, Answer::json(200, QByteArray(R"({"data":7})")));
        // With the connection refused no text of the service can arrive, so the message has to be
        // the client's own.
        if (!reachable)
            f.server.refuse();
        QVERIFY(loaded(*f.inbox));
        QVERIFY(f.inbox->hasFailed());
        QCOMPARE(f.inbox->errorMessage(), message);
    }

    void staleLoadsAreDropped()
    {
        Fixture f;
        // The first load's page is held until the second load has finished.
        f.server.route("GET", listPath,
                       QList<Answer>{Answer::hold(), Answer::json(200, page({"new"}, 1, 1, 1, 1))});
        // The two answers are used up in order: this request is held, and the load started by
        // loaded() below gets the second.
        f.inbox->load();
        QTRY_COMPARE(f.server.exchanges(listPath).size(), 1);
        QVERIFY(loaded(*f.inbox));
        QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"new"});
        // The older answer comes last. If loads were not told apart, its two rows and its 2/2/2
        // would replace the newer page.
        f.server.exchanges(listPath).first()->respond(
            Answer::json(200, page({"old1", "old2"}, 1, 2, 2, 2)));
        f.settle();
        QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"new"});
        QCOMPARE(countsOf(*f.inbox), (Counts{1, 1, 1}));
    }

    void loadMoreAddsOnlyNewIds()
    {
        Fixture f;
        f.serve(specs(QStringLiteral("m"), 20), 42, 42, 0);
        QVERIFY(loaded(*f.inbox));
        QVERIFY(f.inbox->hasMore());
        // New messages shifted the pages: the second page repeats m19 and m20.
        QStringList second{"m19", "m20", "m21", "m21", "m22"};
        // Of these five rows m19 and m20 are listed already and m21 comes twice, so m21 and m22
        // are added once each and the list ends at 22. The figures are taken from this later page:
        // 44/44/1.
        f.server.route("GET", listPath, Answer::json(200, page(second, 2, 44, 44, 1)));
        QSignalSpy loadingMore(f.inbox.get(), &InboxController::loadingMoreChanged);
        QVERIFY(f.loadedMore());
        // The flag changes twice, up when the request starts and down when it ends.
        QCOMPARE(loadingMore.size(), 2);
        QVERIFY(!f.inbox->isLoadingMore());
        const QUrlQuery sent(QString::fromUtf8(f.server.requests(listPath).constLast().query()));
        QCOMPARE(sent.queryItemValue(QStringLiteral("page")), QStringLiteral("2"));
        QStringList expected = specs(QStringLiteral("m"), 22);
        QCOMPARE(idsOf(*f.inbox->messages()), expected);
        QCOMPARE(f.inbox->page(), 2);
        QCOMPARE(countsOf(*f.inbox), (Counts{44, 44, 1}));
    }

    void loadMoreGuards()
    {
        Fixture f;
        f.serve({"m1", "m2"}, 2, 2, 0);
        QVERIFY(loaded(*f.inbox));
        QVERIFY(!f.inbox->hasMore());
        QVERIFY(f.loadedMore()); // everything is loaded: nothing is asked
        QCOMPARE(f.loads(), 1);

        f.serve({"m1", "m2"}, 30, 30, 0);
        QVERIFY(loaded(*f.inbox));
        f.server.route("GET", listPath, Answer::hold());
        f.inbox->loadMore();
        QVERIFY(f.inbox->isLoadingMore());
        f.inbox->loadMore(); // one at a time
        // exchanges() holds the one request that was not answered at once, while loads() counts
        // the answered ones too: two first pages and this load-more make 3. The second press added
        // none.
        QTRY_COMPARE(f.server.exchanges(listPath).size(), 1);
        QCOMPARE(f.loads(), 3);
        // A newer load drops the older page and clears the flag itself.
        f.serve({"x1"}, 1, 1, 0);
        QVERIFY(loaded(*f.inbox));
        QVERIFY(!f.inbox->isLoadingMore());
        // The held page arrives after a newer load has replaced the list. Adding m3 now would mix
        // rows of two different loads.
        f.server.exchanges(listPath).first()->respond(
            Answer::json(200, page({"m3"}, 2, 30, 30, 0)));
        f.settle();
        QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"x1"});
    }

    void loadMoreFailureShowsANotice()
    {
        Fixture f;
        f.serve({"m1"}, 5, 5, 0);
        QVERIFY(loaded(*f.inbox));
        f.server.route("GET", listPath,
                       Answer::json(500, QByteArray(R"({"error":{"message":"稍后再试"}})")));
        QSignalSpy notices(f.inbox.get(), &InboxController::notice);
        QVERIFY(f.loadedMore());
        // A failed load-more speaks through a notice, whereas a failed first page sets
        // hasFailed(). The loading flag must come down as well, or the guard against a second
        // request would block later presses.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("稍后再试"));
        QVERIFY(!f.inbox->isLoadingMore());
        QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"m1"});
    }

    void filters_data()
    {
        // The expected query is compared as raw text, so the order of its parameters matters, and
        // a space inside a search goes out as "+".
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("typedSearch");
        QTest::addColumn<QString>("typedSource");
        QTest::addColumn<bool>("reloads");
        QTest::addColumn<QString>("query"); // the request's query after the operation

        QTest::newRow("texts applied trimmed")
            << "apply"
            << "  disk full "
            << " ci " << true << "page=1&page_size=20&q=disk+full&source=ci";
        // A single blank trims to nothing, and nothing is what is applied already, so no request
        // is made.
        QTest::newRow("same texts: no reload") << "apply"
                                               << " "
                                               << "" << false << "";
        // "cpu" was typed but not applied. Choosing a level applies it too, so one request carries
        // both and the list agrees with the fields.
        QTest::newRow("level takes typed texts along")
            << "level=warning"
            << "cpu"
            << "" << true << "page=1&page_size=20&q=cpu&level=warning";
        QTest::newRow("same level, same texts: no reload") << "level="
                                                           << ""
                                                           << "" << false << "";
        QTest::newRow("unread only") << "unread"
                                     << ""
                                     << "" << true << "page=1&page_size=20&unread_only=true";
        QTest::newRow("all, already all: no reload") << "all"
                                                     << ""
                                                     << "" << false << "";
        // The typed texts were not applied yet and are dropped, so the request has no filter left.
        // Unlike the other operations, clearing loads even if the applied filters stay the same.
        QTest::newRow("clear reloads even with nothing set")
            << "clear"
            << "typed"
            << "typed" << true << "page=1&page_size=20";
    }
    void filters()
    {
        QFETCH(QString, operation);
        QFETCH(QString, typedSearch);
        QFETCH(QString, typedSource);
        QFETCH(bool, reloads);
        QFETCH(QString, query);

        Fixture f;
        f.serve({}, 0, 0, 0);
        QVERIFY(loaded(*f.inbox));
        const qsizetype before = f.loads();
        QSignalSpy filtersChanged(f.inbox.get(), &InboxController::filtersChanged);
        f.inbox->setSearchText(typedSearch);
        f.inbox->setSourceText(typedSource);
        QCOMPARE(f.loads(), before); // typing filters nothing
        if (operation == QLatin1String("apply"))
            f.inbox->applyTextFilters();
        else if (operation.startsWith(QLatin1String("level=")))
            f.inbox->setLevelFilter(operation.mid(6));
        else if (operation == QLatin1String("unread"))
            f.inbox->setUnreadFilter(true);
        else if (operation == QLatin1String("all"))
            f.inbox->setUnreadFilter(false);
        else
            f.inbox->clearFilters();
        if (!reloads) {
            // Nothing is expected to happen, so the test waits a moment in which a wrong request
            // would show up.
            QTest::qWait(50);
            QCOMPARE(f.loads(), before);
            QCOMPARE(filtersChanged.size(), 0);
            return;
        }
        QTRY_COMPARE(f.loads(), before + 1);
        QCOMPARE(QString::fromUtf8(f.server.requests(listPath).constLast().query()), query);
        if (operation == QLatin1String("clear")) {
            QCOMPARE(f.inbox->searchText(), QString());
            QCOMPARE(f.inbox->sourceText(), QString());
            QVERIFY(!f.inbox->isFiltered());
        } else {
            QVERIFY(f.inbox->isFiltered());
        }
    }

    void textLimits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("kept");
        QTest::newRow("short") << "abc" << 5 << "abc";
        QTest::newRow("cut") << QString(250, QLatin1Char('x')) << 200
                             << QString(200, QLatin1Char('x'));
        // Counted as a reader sees them: a family emoji and an accented letter are one each.
        const QString family = QStringLiteral("👨‍👩‍👧");
        // The family is eight UTF-16 units, the letter with its accent two, yet each counts as
        // one. A limit of 2 therefore keeps ten units, and no cluster is taken apart.
        const QString accent = QStringLiteral("e\u0301");
        QTest::newRow("clusters stay whole") << family + accent + family << 2 << family + accent;
        // Each face is a pair of units. Counting units, a limit of 2 would keep one face, and an
        // odd limit would cut a pair in half.
        QTest::newRow("surrogate pairs") << QStringLiteral("😀😀😀") << 2 << QStringLiteral("😀😀");
    }
    void textLimits()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, kept);
        QCOMPARE(InboxController::limitText(text, limit), kept);
    }

    void pastedTextIsCutOnEntry()
    {
        Fixture f;
        QSignalSpy search(f.inbox.get(), &InboxController::searchTextChanged);
        // Exactly at the limit, so it goes in whole; the longer text after it is cut to the same
        // 200 letters.
        f.inbox->setSearchText(QString(200, QLatin1Char('a')));
        f.inbox->setSearchText(QString(250, QLatin1Char('a')));
        QCOMPARE(f.inbox->searchText().size(), 200);
        // The second, cut to the same text, is announced too, so the field shows the cut.
        QCOMPARE(search.size(), 2);
        // The source field has a limit of its own, 100 characters against 200 for the search.
        f.inbox->setSourceText(QString(120, QLatin1Char('b')));
        QCOMPARE(f.inbox->sourceText().size(), 100);
    }

    void openUnreadMarksReadThenShows_data()
    {
        QTest::addColumn<bool>("unreadOnly");
        QTest::newRow("all messages") << false;
        QTest::newRow("unread only: leaves the list") << true;
    }
    void openUnreadMarksReadThenShows()
    {
        QFETCH(bool, unreadOnly);
        Fixture f;
        // The route answers the same two rows whether or not the unread filter is on, so both
        // cases start from the same list and the same 2/7/3.
        f.serve({"m1", "m2"}, 2, 7, 3);
        f.server.route("POST", "/api/v1/messages/m2/read", Answer::json(200, QByteArray("{}")));
        if (unreadOnly)
            f.inbox->setUnreadFilter(true);
        QVERIFY(loaded(*f.inbox));

        QSignalSpy dialog(f.inbox.get(), &InboxController::messageDialogRequested);
        // Row 1 is m2. The dialog is asked for after the service has confirmed the read mark,
        // hence the wait.
        f.inbox->openMessageAt(1);
        QTRY_COMPARE(dialog.size(), 1);
        QCOMPARE(f.server.requests("/api/v1/messages/m2/read").size(), 1);
        const QVariantMap shown = dialog.first().first().toMap();
        QCOMPARE(shown.value("title").toString(), QStringLiteral("title m2"));
        // With unread only, m2 leaves the list and the matching total, giving 1/7/2. Without the
        // filter it stays as a read row and only the unread figure falls, giving 2/7/2.
        if (unreadOnly) {
            QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"m1"});
            QCOMPARE(countsOf(*f.inbox), (Counts{1, 7, 2}));
        } else {
            QCOMPARE(idsOf(*f.inbox->messages()), (QStringList{"m1", "m2"}));
            const Message &read = f.inbox->messages()->at(1);
            QVERIFY(!read.isUnread());
            QCOMPARE(read.json().value("read_at").toString(),
                     QStringLiteral("2025-03-14T09:05:07.250"));
            QCOMPARE(countsOf(*f.inbox), (Counts{2, 7, 2}));
        }
        f.inbox->messageDialogClosed();
    }

    void openReadSendsNothing()
    {
        Fixture f;
        f.serve({"m1:r"}, 1, 1, 0);
        QVERIFY(loaded(*f.inbox));
        QSignalSpy dialog(f.inbox.get(), &InboxController::messageDialogRequested);
        f.inbox->openMessageAt(0);
        // No wait is needed: for a message already read the dialog is requested within the call
        // itself.
        QCOMPARE(dialog.size(), 1);
        f.inbox->messageDialogClosed();
        QCOMPARE(f.server.requests().size(), 2); // me and the page
    }

    void openWhenMarkReadFailsShowsNoDialog()
    {
        Fixture f;
        f.serve({"m1"}, 1, 1, 1);
        f.server.route("POST", "/api/v1/messages/m1/read",
                       Answer::json(404, QByteArray(R"({"error":{"message":"消息不存在"}})")));
        QVERIFY(loaded(*f.inbox));
        QSignalSpy dialog(f.inbox.get(), &InboxController::messageDialogRequested);
        QSignalSpy notices(f.inbox.get(), &InboxController::notice);
        f.inbox->openMessageAt(0);
        QTRY_COMPARE(notices.size(), 1);
        // Opening depends on the read mark. When the service refuses it there is a notice in place
        // of the dialog, and the row and the counters stay unread.
        QCOMPARE(dialog.size(), 0);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("消息不存在"));
        QVERIFY(f.inbox->messages()->at(0).isUnread());
        QCOMPARE(countsOf(*f.inbox), (Counts{1, 1, 1}));
    }

    void deleteMessage_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<Counts>("counts");
        QTest::addColumn<QString>("notice");
        // The status of this row is not used, since without a confirmation no request is made.
        QTest::newRow("refused: nothing sent")
            << "m1" << false << 0 << false << Counts{2, 2, 2} << QString();
        QTest::newRow("unread deleted")
            << "m1" << true << 200 << true << Counts{1, 1, 1} << "消息已删除，并同步到其他设备";
        QTest::newRow("read deleted: unread kept")
            << "m1:r" << true << 200 << true << Counts{1, 1, 1} << "消息已删除，并同步到其他设备";
        QTest::newRow("service refuses")
            << "m1" << true << 403 << false << Counts{2, 2, 2} << "无权删除";
    }
    void deleteMessage()
    {
        QFETCH(QString, spec);
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(bool, deleted);
        QFETCH(Counts, counts);
        QFETCH(QString, notice);

        Fixture f;
        // The unread figure before the deletion. With both unread it falls from 2 to 1; with m1
        // read it is 1 and has to stay so, which is why both successful rows expect Counts{1, 1,
        // 1}.
        const int unread = spec.endsWith(":r") ? 1 : 2;
        f.serve({spec, "m2"}, 2, 2, unread);
        // The same error body goes out with each status. On 200 it has to be ignored, and the
        // notice is then the inbox's own text.
        f.server.route("DELETE", "/api/v1/messages/m1",
                       Answer::json(status, QByteArray(R"({"error":{"message":"无权删除"}})")));
        QVERIFY(loaded(*f.inbox));

        QSignalSpy asked(f.inbox.get(), &InboxController::deleteConfirmationRequested);
        QSignalSpy notices(f.inbox.get(), &InboxController::notice);
        // This only asks, handing over the title for the question. The request is sent by
        // answerDeleteConfirmation(), and only when the answer is yes.
        f.inbox->deleteMessageAt(0);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toString(), QStringLiteral("title m1"));
        f.inbox->answerDeleteConfirmation(confirm);
        // Sent or not, every answer of the service ends in a notice.
        if (confirm)
            QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(f.server.requests("/api/v1/messages/m1").size(), confirm ? 1 : 0);
        QCOMPARE(f.inbox->messages()->contains(QStringLiteral("m1")), !deleted);
        QCOMPARE(countsOf(*f.inbox), counts);
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.first().first().toString(), notice);
    }

    void deleteAsksWithAFallbackTitle()
    {
        Fixture f;
        f.server.route(
            "GET", listPath,
            Answer::json(
                200, pageOf({QJsonObject{{"id", "m1"}, {"title", QJsonValue::Null}}}, 1, 1, 1)));
        QVERIFY(loaded(*f.inbox));
        QSignalSpy asked(f.inbox.get(), &InboxController::deleteConfirmationRequested);
        f.inbox->deleteMessageAt(0);
        // The title is null in the record, so the question names the message by a general phrase.
        QCOMPARE(asked.first().first().toString(), QStringLiteral("这条消息"));
        // Dismissed without an answer.
        f.inbox.reset();
        // The inbox is gone while its question is still open, and no deletion may have been sent.
        // The client outlives it, so a round trip still works.
        f.settle();
        QCOMPARE(f.server.requests("/api/v1/messages/m1").size(), 0);
    }

    void copyAccount()
    {
        Fixture f;
        // release() gives the inbox away, so f.inbox is empty from here on and the test reaches
        // the inbox through home.inbox().
        HomeController home(*f.client, f.clipboard, f.inbox.release());
        QSignalSpy notices(&home, &HomeController::notice);
        home.copyAccount(); // before any user record: an empty text
        f.serve({}, 0, 0, 0);
        QVERIFY(loaded(*home.inbox()));
        home.copyAccount();
        // The account arrives with the user record that the load fetches, so the first copy is an
        // empty text and the second the number. Each of them gives a notice.
        QCOMPARE(f.clipboard.texts, (QStringList{QString(), "8823019945"}));
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.last().first().toString(), QStringLiteral("Tesmo号已复制"));
    }

    void displayName_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("trimmed display name") << QByteArray(R"({"display_name":" Ann "})") << "Ann"
                                              << "A";
        // A name of blanks counts as none after trimming, and the part of the e-mail before the at
        // sign takes its place.
        QTest::newRow("blank name: e-mail")
            << QByteArray(R"({"display_name":"  ","email":"ann@x.io"})") << "ann"
            << "a";
        QTest::newRow("e-mail without at sign") << QByteArray(R"({"email":"ann"})") << "ann"
                                                << "a";
        // Nothing stands before the at sign, and the name stays empty instead of going on to the
        // general one. initialOf() then falls back to "T".
        QTest::newRow("e-mail starting with at sign") << QByteArray(R"({"email":"@x.io"})") << ""
                                                      << "T";
        QTest::newRow("nothing") << QByteArray(R"({"display_name":null,"email":null})")
                                 << "Tesmo用户"
                                 << "T";
        // The initial is the first character as a reader sees it, here two UTF-16 units and not
        // half a pair.
        QTest::newRow("emoji stays whole") << QByteArray(R"({"display_name":"😀 joy"})") << "😀 joy"
                                           << "😀";
    }
    void displayName()
    {
        QFETCH(QByteArray, user);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        const std::optional<User> record = User(QJsonDocument::fromJson(user).object());
        QCOMPARE(HomeController::displayNameOf(record), name);
        QCOMPARE(HomeController::initialOf(name), initial);
    }

    // A page and a change that cross: the change reaches the client while the
    // page is on its way, and the service took the page after the change
    // ("before") or before it ("after"). Either way the list, the counters and
    // the notifications must be those of the quiet order (the page lands,
    // then the change arrives), and those equal the service's own figures,
    // with the list a prefix of the service's list.
    void pagesAndChangesInEitherOrder_data()
    {
        QTest::addColumn<QString>("operation"); // start, reload, more, filter
        QTest::addColumn<QString>("filter");    // "", "source=build", "level=error", "unread"
        QTest::addColumn<QString>("change");

        const QStringList changes{"created",     "created elsewhere",   "read on the page",
                                  "read listed", "deleted on the page", "deleted listed"};
        // The skips below leave 64 of the 96 combinations. A start has no filter, and a filter
        // operation needs one.
        for (const QString operation : {"start", "reload", "more", "filter"}) {
            for (const QString filter : {"", "source=build", "level=error", "unread"}) {
                if ((operation == u"start" && !filter.isEmpty()) ||
                    (operation == u"filter" && filter.isEmpty()))
                    continue;
                for (const QString &change : changes) {
                    // Without a filter every new message belongs to the list.
                    if (change == u"created elsewhere" && (filter.isEmpty() || filter == u"unread"))
                        continue;
                    if (operation == u"start" && change.endsWith(u"listed"))
                        continue; // nothing is listed yet
                    QTest::addRow("%s%s%s, %s", qPrintable(operation), filter.isEmpty() ? "" : " ",
                                  qPrintable(filter), qPrintable(change))
                        << operation << filter << change;
                }
            }
        }
    }
    void pagesAndChangesInEitherOrder()
    {
        QFETCH(QString, operation);
        QFETCH(QString, filter);
        QFETCH(QString, change);

        const Outcome quiet = crossing(operation, filter, change, Order::Quiet);
        // crossing() gives back an empty outcome when a step fails, and comparing that would only
        // bury the first message under others.
        if (QTest::currentTestFailed())
            return;
        // The quiet run is checked against the service first; after that it can serve as the
        // measure for the two crossed runs.
        QCOMPARE(quiet.counts, quiet.truth);
        QCOMPARE(quiet.shown, quiet.servicePrefix);
        QCOMPARE(quiet.hasMore, quiet.shown.size() < quiet.truth.total);
        for (const Order order : {Order::ChangeFirst, Order::PageFirst}) {
            const Outcome crossed = crossing(operation, filter, change, order);
            if (QTest::currentTestFailed())
                return;
            // A removal the page saw leaves room for the next message: the
            // list may be one longer, never different.
            QCOMPARE(crossed.shown, crossed.servicePrefix);
            // Each side is cut to the other's length, so the common part must agree. For example,
            // 20 rows less a deletion leave 19, while a page taken after the deletion brings 20.
            QCOMPARE(crossed.shown.mid(0, quiet.shown.size()),
                     quiet.shown.mid(0, crossed.shown.size()));
            QCOMPARE(crossed.counts, quiet.counts);
            QCOMPARE(crossed.hasMore, quiet.hasMore);
            QCOMPARE(crossed.notified, quiet.notified);
        }
    }

    // A removal moves the service's pages up by one: load more must still
    // reach every message, each once, and stop when the list is whole.
    void loadMoreAfterARemovalSkipsNothing_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("type");
        QTest::newRow("deleted elsewhere") << QString() << "message.deleted";
        QTest::newRow("read elsewhere, unread only") << "unread"
                                                     << "message.read";
        QTest::newRow("a new message") << QString() << "message.created";
    }
    void loadMoreAfterARemovalSkipsNothing()
    {
        QFETCH(QString, filter);
        QFETCH(QString, type);
        Fixture f;
        ServiceModel service = ServiceModel::ninety();
        service.messages = service.messages.mid(0, 40);
        // The answer is worked out when the request comes, from the service's state at that
        // moment, so a change applied between two requests shifts the later page.
        f.server.route("GET", listPath, [&](const RecordedRequest &request) {
            return Answer::json(200, service.answer(QUrlQuery(QString::fromUtf8(request.query()))));
        });
        Exchange *stream = f.startLive();
        if (!filter.isEmpty()) {
            QSignalSpy landed(f.inbox->messages(), &QAbstractItemModel::modelReset);
            applyFilter(*f.inbox, filter);
            QTRY_COMPARE(landed.size(), 1);
        }
        // Of the listed ones, the one in the middle.
        QJsonObject data = service.messages.at(10);
        // Position 10 of what the list shows: m80 without a filter, m77 with unread only, where
        // every fourth number is missing.
        if (!filter.isEmpty())
            data = service.matching(QUrlQuery("unread_only=true")).at(10);
        if (type == u"message.created")
            data = {{"id", "n1"}, {"title", "n1"}, {"read_at", QJsonValue()}};
        else if (type == u"message.read")
            data["read_at"] = QStringLiteral("2025-03-14T10:00:00");
        else
            data = {{"id", data["id"]}};
        // The service changes before the event goes out, so any request the event causes is
        // answered from the new state.
        service.apply(type, data);
        QSignalSpy counts(f.inbox.get(), &InboxController::countsChanged);
        Fixture::sendEvent(stream, type, data);
        QTRY_VERIFY(!counts.isEmpty());

        // With m80 deleted, the list holds 19 rows, m90 to m71. The service's second page now
        // starts at position 20, which is m69, so asking for it alone would skip m70.
        const qsizetype asked = f.loads();
        int presses = 0;
        // The bound of 10 turns a list that is never completed into a failed check instead of an
        // endless loop.
        while (f.inbox->hasMore() && presses < 10) {
            QVERIFY(f.loadedMore());
            ++presses;
        }
        const QUrlQuery query(filter.isEmpty() ? QString() : QStringLiteral("unread_only=true"));
        const QList<QJsonObject> all = service.matching(query);
        QCOMPARE(shownOf(*f.inbox), shownOf(all));
        QCOMPARE(countsOf(*f.inbox), service.figures(query));
        // One press for each page left; asking again only to close a seam.
        QVERIFY2(presses <= (all.size() + 19) / 20, qPrintable(QString::number(presses)));
        QVERIFY2(f.loads() - asked <= presses + 1, qPrintable(QString::number(f.loads() - asked)));
    }

    // The home page goes away (an application asks for access) and comes
    // back: what arrived meanwhile is announced by the new page's first load;
    // after a sign-out nothing of the old run is.
    void anotherInboxClosesTheGap_data()
    {
        QTest::addColumn<bool>("signedOutMeanwhile");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("the same run: announced")
            << false << QStringList{"CI · title n2", "CI · title n1"};
        QTest::newRow("a new run: its first page announces nothing") << true << QStringList{};
    }
    void anotherInboxClosesTheGap()
    {
        QFETCH(bool, signedOutMeanwhile);
        QFETCH(QStringList, titles);
        Fixture f;
        f.server.route("GET", listPath, Answer::json(200, pageOf({dated("m1", 1)}, 1, 1, 1)));
        f.startLive();
        // The stream ends with the inbox. The notification service and the session live on, and
        // the next inbox is built on the same ones.
        f.inbox.reset();
        // After endRun() the next page is the first of a new run, and a first page announces
        // nothing, although n1 and n2 are as new as in the other row.
        if (signedOutMeanwhile)
            f.notifications.endRun();
        f.server.route(
            "GET", listPath,
            Answer::json(200, pageOf({dated("n2", 6), dated("n1", 5), dated("m1", 1)}, 3, 3, 3)));
        f.inbox = std::make_unique<InboxController>(*f.client, f.session, f.notifications, f.wake,
                                                    f.clock, f.timers);
        f.inbox->start();
        QTRY_COMPARE(f.inbox->messages()->count(), 3);
        QTest::qWait(50);
        QStringList shown;
        for (const auto &notification : std::as_const(f.notifier.shown))
            shown << notification.title;
        QCOMPARE(shown, titles);
    }

    // After time away the first page is counted further while every row of
    // a page is new; past 99 the summary says so.
    void timeAwayCountsBeyondTheFirstPage_data()
    {
        // With 25 missed, page 1 is all new, and page 2 holds 5 new ones and m1, which ends the
        // count. With 40, two pages are all new and the third holds m1 alone. With 150, five pages
        // make 100, past 99, so the count stops four pages after the first.
        QTest::addColumn<int>("missed");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("pagesAsked"); // after the reconnection's first page
        QTest::newRow("25: the second page counted") << 25 << "25 条新消息" << 1;
        QTest::newRow("40: the third page tells the end") << 40 << "40 条新消息" << 2;
        QTest::newRow("150: 99+") << 150 << "99+ 条新消息" << 4;
    }
    void timeAwayCountsBeyondTheFirstPage()
    {
        QFETCH(int, missed);
        QFETCH(QString, summary);
        QFETCH(int, pagesAsked);
        Fixture f;
        ServiceModel service;
        service.messages = {dated("m1", 1)};
        f.server.route("GET", listPath, [&](const RecordedRequest &request) {
            return Answer::json(200, service.answer(QUrlQuery(QString::fromUtf8(request.query()))));
        });
        Exchange *stream = f.startLive();
        stream->close();
        QTRY_VERIFY(f.reconnection());
        // Each message goes in front and is created one minute after the one before, so the order
        // of the list and the dates agree; n1 is from 09:02, after m1.
        for (int n = 1; n <= missed; ++n)
            service.messages.prepend(dated(QStringLiteral("n%1").arg(n), 1 + n));
        const qsizetype before = f.loads();
        QVERIFY(f.reconnection()->fire());
        QTRY_VERIFY(!f.notifier.shown.isEmpty());
        QTest::qWait(50);
        QCOMPARE(f.notifier.shown.size(), 1);
        QCOMPARE(f.notifier.shown.constFirst().body, summary);
        QCOMPARE(f.loads() - before - 1, pagesAsked);
        // Reading one of them lowers the count, unless it was past counting.
        Fixture::sendEvent(f.server.exchanges(streamPath).constLast(),
                           QStringLiteral("message.read"),
                           dated("n" + QString::number(missed), 99));
        QTRY_COMPARE(f.notifier.shown.size(), 2);
        QCOMPARE(f.notifier.shown.constLast().body,
                 missed > 99 ? summary : QStringLiteral("%1 条新消息").arg(missed - 1));
    }

    void failedStreamReconnectsOnceAfterAReload()
    {
        Fixture f;
        f.serve({"m1"}, 1, 1, 1);
        Exchange *stream = f.startLive();
        QVERIFY(f.listening());
        const qsizetype loads = f.loads();

        stream->close();
        QTRY_VERIFY(f.reconnection());
        // reconnection() finds the timer by the feed's own delay; this checks that the delay is
        // longer than four seconds.
        QCOMPARE(f.reconnection()->delay() > std::chrono::milliseconds(4000), true);
        // A second reason to reconnect while the timer runs starts no second one.
        f.wake.woke();
        QVERIFY(f.reconnection());

        f.serve({"m2", "m1"}, 2, 2, 2);
        QVERIFY(f.reconnection()->fire());
        QTRY_COMPARE(f.server.exchanges(streamPath).size(), 2);
        // A reconnection costs one new stream and one load. The pause further down would let a
        // surplus stream show itself.
        QTRY_COMPARE(f.loads(), loads + 1);
        QTRY_COMPARE(idsOf(*f.inbox->messages()), (QStringList{"m2", "m1"}));
        QTest::qWait(100);
        QCOMPARE(f.server.exchanges(streamPath).size(), 2);
        QVERIFY(!f.reconnection());
    }

    void noReconnectOnceSignedOut()
    {
        Fixture f;
        f.serve({}, 0, 0, 0);
        Exchange *stream = f.startLive();
        // The session is cleared before the stream ends. While signed in, the same close starts
        // the timer, as in the test above.
        run(f.session.clear());
        stream->close();
        QTest::qWait(100);
        QVERIFY(!f.reconnection());
    }

    void wakeEndsTheStreamAndReconnects()
    {
        Fixture f;
        f.serve({"m1"}, 1, 1, 1);
        Exchange *stream = f.startLive();
        const qsizetype loads = f.loads();
        f.wake.woke();
        // The old connection is dropped at once; a half-open one would never say so.
        QTRY_VERIFY(stream->closedByPeer() || !stream->isOpen());
        // A wake does not connect at once: it drops the stream and then goes through the same
        // timer as a stream that failed.
        QVERIFY(f.reconnection());
        QVERIFY(f.reconnection()->fire());
        QTRY_COMPARE(f.server.exchanges(streamPath).size(), 2);
        QTRY_COMPARE(f.loads(), loads + 1);
        QVERIFY(f.listening());
    }

    void wakeBeforeTheFirstConnectionDoesNothing()
    {
        Fixture f;
        f.serve({}, 0, 0, 0);
        f.wake.woke();
        // There is no stream to replace yet. A timer started here would later open a second one
        // beside that of start().
        QVERIFY(!f.reconnection());
        f.startLive();
        QCOMPARE(f.server.exchanges(streamPath).size(), 1);
    }

    void thePageWaitsForTheStreamsHead()
    {
        Fixture f;
        f.serve({"m1"}, 1, 1, 1);
        f.server.route("GET", streamPath, Answer::hold());
        f.inbox->start();
        QTRY_COMPARE(f.server.exchanges(streamPath).size(), 1);
        // A message created now would be in neither the page nor the stream.
        QTest::qWait(100);
        QCOMPARE(f.loads(), 0);
        QVERIFY(f.inbox->isLoading());
        // The held request now becomes the stream, and its head is what the page was waiting for.
        f.server.exchanges(streamPath).first()->respond(Answer::stream());
        QTRY_COMPARE(f.loads(), 1);
        QTRY_COMPARE(idsOf(*f.inbox->messages()), QStringList{"m1"});
        QVERIFY(f.listening());
    }

    void aStreamWithoutAHeadStillLoads_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("refused") << true;
        QTest::newRow("no answer within the time-out") << false;
    }
    void aStreamWithoutAHeadStillLoads()
    {
        QFETCH(bool, answered);
        // The time-out is also the key by which the test finds the deadline among the manual
        // timers and fires it.
        Fixture f(ApiClientOptions{.transferTimeout = std::chrono::milliseconds(300)});
        f.serve({"m1"}, 1, 1, 1);
        f.server.route("GET", streamPath,
                       answered ? Answer::json(503, QByteArray(R"({"error":{"message":"维护中"}})"))
                                : Answer::hold());
        f.inbox->start();
        // The head's deadline is that of any answer.
        if (!answered)
            QVERIFY(f.timers.fire(f.client->transferTimeout()));
        // The page comes although no stream is open, and the reconnection is due: the list can be
        // used while live changes are still to follow.
        QTRY_COMPARE(f.loads(), 1);
        QTRY_COMPARE(idsOf(*f.inbox->messages()), QStringList{"m1"});
        QVERIFY(f.reconnection());
        QTRY_VERIFY(!f.listening());
    }

    // Events that arrive while a page is on its way are replayed onto it:
    // the page may have been taken before or after each of them.
    void eventsDuringALoadSurviveIt_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("page"); // what the held reload brings
        QTest::addColumn<Counts>("pageCounts");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<Counts>("expectedCounts");

        // The held page lacks n1, so replaying the event adds the row and raises 2/2/2 to 3/3/3.
        // In the next row the page holds n1 already, and counting it again would give 4/4/4.
        QTest::newRow("created, page taken before it: added and counted")
            << "message.created" << record("n1") << QStringList{"m1", "m2"} << Counts{2, 2, 2}
            << QStringList{"n1", "m1", "m2"} << Counts{3, 3, 3};
        QTest::newRow("created, page taken after it: counted once")
            << "message.created" << record("n1") << QStringList{"n1", "m1", "m2"} << Counts{3, 3, 3}
            << QStringList{"n1", "m1", "m2"} << Counts{3, 3, 3};
        QTest::newRow("read, page taken before it: read and counted")
            << "message.read" << record("m1:r") << QStringList{"m1", "m2"} << Counts{2, 2, 2}
            << QStringList{"m1:r", "m2"} << Counts{2, 2, 1};
        // The page shows m1 as read, so its figures include the change; lowering again would give
        // 2/2/0.
        QTest::newRow("read, page taken after it: unchanged")
            << "message.read" << record("m1:r") << QStringList{"m1:r", "m2"} << Counts{2, 2, 1}
            << QStringList{"m1:r", "m2"} << Counts{2, 2, 1};
        QTest::newRow("deleted, page taken before it: gone")
            << "message.deleted" << QJsonObject{{"id", "m1"}} << QStringList{"m1", "m2"}
            << Counts{2, 2, 2} << QStringList{"m2"} << Counts{1, 1, 1};
        // m1 is missing from this page, so its figures include the deletion already. Replaying it
        // must not lower them to 0/0/0.
        QTest::newRow("deleted, page taken after it: unchanged")
            << "message.deleted" << QJsonObject{{"id", "m1"}} << QStringList{"m2"}
            << Counts{1, 1, 1} << QStringList{"m2"} << Counts{1, 1, 1};
    }
    void eventsDuringALoadSurviveIt()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, page);
        QFETCH(Counts, pageCounts);
        QFETCH(QStringList, expected);
        QFETCH(Counts, expectedCounts);

        Fixture f;
        f.serve({"m1", "m2"}, 2, 2, 2);
        Exchange *stream = f.startLive();
        QTRY_VERIFY(!f.inbox->isLoading());
        // Held, so that the event is certain to arrive while the reload is on its way.
        f.server.route("GET", listPath, Answer::hold());
        f.inbox->load(); // F5
        QTRY_COMPARE(f.server.exchanges(listPath).size(), 1);
        Fixture::sendEvent(stream, type, data);
        const int created = type == QLatin1String("message.created") ? 1 : 0;
        QTRY_COMPARE(f.notifier.shown.size(), created);
        // The event is in before the page answers: the counters already
        // show it.
        const Counts eventCounts = created                                 ? Counts{3, 3, 3}
                                   : type == QLatin1String("message.read") ? Counts{2, 2, 1}
                                                                           : Counts{1, 1, 1};
        QTRY_COMPARE(countsOf(*f.inbox), eventCounts);
        // The fetched column hides the function of the same name, hence "::page".
        f.server.exchanges(listPath).first()->respond(Answer::json(
            200, ::page(page, 1, pageCounts.total, pageCounts.allTotal, pageCounts.unreadTotal)));
        QTRY_VERIFY(!f.inbox->isLoading() && f.inbox->messages()->count() == expected.size());
        QTest::qWait(20);
        QStringList shown;
        for (const Message &message : f.inbox->messages()->items())
            shown << message.id() + (message.isUnread() ? QString() : QStringLiteral(":r"));
        QCOMPARE(shown, expected);
        QCOMPARE(countsOf(*f.inbox), expectedCounts);
        // Replayed, never announced twice.
        QCOMPARE(f.notifier.shown.size(), created);
    }

    // After a gap, what the reload brings that the list did not hold, unread
    // and newer than its newest, is announced.
    void timeAwayIsAnnounced_data()
    {
        QTest::addColumn<QList<QJsonObject>>("reloaded");
        QTest::addColumn<QStringList>("titles");

        const QList<QJsonObject> before{dated("m2", 2), dated("m1", 1)};
        // The newest message held is m2 of 09:02. n1 and n2, from 09:05 and 09:06, are newer and
        // unread, so each gets a notification, the newest first.
        QTest::newRow("two new: each its own")
            << QList<QJsonObject>{dated("n2", 6), dated("n1", 5), dated("m2", 2), dated("m1", 1)}
            << QStringList{"CI · title n2", "CI · title n1"};
        QTest::newRow("new but read meanwhile: silent")
            << QList<QJsonObject>{dated("n1:r", 5), dated("m2", 2), dated("m1", 1)}
            << QStringList{};
        // o1 of 09:01 was not in the list, but m2 of 09:02 was. Being older than that, it is taken
        // for an old message that had not been loaded, not for a missed one.
        QTest::newRow("not held but older than the newest held: silent")
            << QList<QJsonObject>{dated("m2", 2), dated("o1", 1), dated("m1", 1)} << QStringList{};
        QTest::newRow("held before: silent")
            << QList<QJsonObject>{dated("m2", 2), dated("m1", 1)} << QStringList{};
        // Four new ones are more than are shown singly, so one summary under the program's name
        // takes their place.
        QTest::newRow("more than three: one summary")
            << QList<QJsonObject>{dated("n4", 9), dated("n3", 8), dated("n2", 7), dated("n1", 6),
                                  dated("m2", 2)}
            << QStringList{"Tesmo"};
    }
    void timeAwayIsAnnounced()
    {
        QFETCH(QList<QJsonObject>, reloaded);
        QFETCH(QStringList, titles);

        Fixture f;
        f.server.route("GET", listPath,
                       Answer::json(200, pageOf({dated("m2", 2), dated("m1", 1)}, 2, 2, 2)));
        Exchange *stream = f.startLive();
        QTRY_VERIFY(!f.inbox->isLoading() && f.inbox->messages()->count() == 2);
        // Nothing is announced at the first page.
        QCOMPARE(f.notifier.shown.size(), 0);

        // The closed stream opens the gap: what the service gets from now on can reach the client
        // only through the page loaded on reconnection.
        stream->close();
        QTRY_VERIFY(f.reconnection());
        f.server.route("GET", listPath,
                       Answer::json(200, pageOf(reloaded, int(reloaded.size()),
                                                int(reloaded.size()), int(reloaded.size()))));
        QVERIFY(f.reconnection()->fire());
        QTRY_COMPARE(f.loads(), 2);
        QTRY_COMPARE(f.inbox->messages()->count(), reloaded.size());
        QTest::qWait(50);
        QStringList shown;
        for (const auto &notification : std::as_const(f.notifier.shown))
            shown << notification.title;
        QCOMPARE(shown, titles);

        // The same gap closed twice announces nothing twice.
        f.server.exchanges(streamPath).constLast()->close();
        QTRY_VERIFY(f.reconnection());
        QVERIFY(f.reconnection()->fire());
        // The second reconnection brings the same page. Its messages are held by now, so the
        // number of notifications stays as it was.
        QTRY_COMPARE(f.loads(), 3);
        QTest::qWait(50);
        QCOMPARE(f.notifier.shown.size(), titles.size());
    }

    // A page taken while no stream listens (the filter cleared during the
    // reconnection's wait) cannot hold what comes after it: the reconnection's
    // page still announces that, and nothing from before the stream was lost.
    void aPageDuringTheReconnectionWaitLeavesTheGapOpen()
    {
        Fixture f;
        f.server.route("GET", listPath,
                       Answer::json(200, pageOf({dated("m2", 2), dated("o1", 1)}, 2, 2, 2)));
        Exchange *stream = f.startLive();
        f.inbox->setSourceText(QStringLiteral("elsewhere"));
        // The filtered page is empty, so when the stream ends the list no longer shows what was
        // held. The time of the newest known message has to be kept apart from the list.
        f.server.route("GET", listPath, Answer::json(200, pageOf({}, 0, 2, 2)));
        f.inbox->applyTextFilters();
        QTRY_COMPARE(f.loads(), 2);
        stream->close();
        QTRY_VERIFY(f.reconnection());

        f.server.route("GET", listPath,
                       Answer::json(200, pageOf({dated("m2", 2), dated("o1", 1)}, 2, 2, 2)));
        // Brings m2 and o1 back while no stream is listening. Both were there before the gap, so
        // they must stay silent, and the gap must not count as closed.
        f.inbox->clearFilters();
        QTRY_COMPARE(f.inbox->messages()->count(), 2);
        f.server.route(
            "GET", listPath,
            Answer::json(200, pageOf({dated("n1", 5), dated("m2", 2), dated("o1", 1)}, 3, 3, 3)));
        QVERIFY(f.reconnection()->fire());
        QTRY_COMPARE(f.inbox->messages()->count(), 3);
        QTest::qWait(50);
        // Of the three rows, only n1 of 09:05 came during the gap.
        QCOMPARE(f.notifier.shown.size(), 1);
        QCOMPARE(f.notifier.shown.constFirst().payload, QStringLiteral("n1"));
    }

    void aSilentStreamIsReplaced_data()
    {
        QTest::addColumn<bool>("keepAlives");
        QTest::newRow("regular keep-alives, then silence: replaced") << true;
        QTest::newRow("a server without keep-alives: kept") << false;
    }
    void aSilentStreamIsReplaced()
    {
        QFETCH(bool, keepAlives);
        const std::chrono::milliseconds interval(250);
        Fixture f;
        // Elapsed time is moved by hand, so the interval the feed measures is exactly 250 ms and
        // the silence timer can be found by its exact delay.
        f.clock.setElapsedMs(0);
        f.serve({}, 0, 0, 0);
        Exchange *stream = f.startLive();
        QTRY_VERIFY(f.listening());
        // The timers running before any keep-alive. In the row without them the same set must be
        // running at the end, which shows that no silence timer was started.
        const QList<ManualTimers::Timer *> waiting = f.timers.active();
        if (keepAlives) {
            auto *events = f.inbox->findChild<MessageEventStream *>();
            QVERIFY(events);
            // Connected after the feed: once it counts one, the feed has seen it.
            QSignalSpy arrived(events, &MessageEventStream::keepAlive);
            // The time is set before the keep-alive is sent, so that it is in place on arrival.
            // Waiting for each one keeps them from arriving together, at what would look like the
            // same moment.
            for (int i = 1; i <= 4; ++i) {
                f.clock.setElapsedMs(i * interval.count());
                stream->send(": keep-alive\n\n");
                QTRY_COMPARE(arrived.size(), i);
            }
        }
        // Three intervals of silence end it; without keep-alives nothing does.
        ManualTimers::Timer *silence = f.timers.pending(LiveFeed::silentIntervals * interval);
        QCOMPARE(silence != nullptr, keepAlives);
        if (silence)
            QVERIFY(silence->fire());
        else
            QCOMPARE(f.timers.active(), waiting);
        QCOMPARE(f.reconnection() != nullptr, keepAlives);
        QTRY_COMPARE(stream->isOpen(), !keepAlives);
    }

    void aLiveMessageAfterAFailedFirstLoadLoadsAgain()
    {
        Fixture f;
        f.server.route(
            "GET", listPath,
            QList<Answer>{Answer::json(503, QByteArray(R"({"error":{"message":"维护中"}})")),
                          Answer::json(200, page({"n1"}, 1, 1, 1, 1))});
        f.inbox->start();
        QTRY_VERIFY(f.inbox->hasFailed());
        // The page failed but the stream stayed open, so live messages still come in.
        Exchange *stream = f.server.exchanges(streamPath).constFirst();
        Fixture::sendEvent(stream, QStringLiteral("message.created"), record("n1"));
        // Not a ring without end: the page is asked for again and lands.
        QTRY_COMPARE(f.loads(), 2);
        QTRY_VERIFY(!f.inbox->isLoading() && !f.inbox->hasFailed());
        QCOMPARE(idsOf(*f.inbox->messages()), QStringList{"n1"});
        // The event announces n1, and the page that brings it afterwards must not announce it
        // again.
        QCOMPARE(f.notifier.shown.size(), 1);
    }

    void loadMoreWaitsForAFirstPageInFlight()
    {
        Fixture f;
        // 20 of 40 rows, so more are there to load, and the first page in flight is the only thing
        // that can hold loadMore() back.
        f.serve(specs(QStringLiteral("m"), 20), 40, 40, 40);
        f.startLive();
        QTRY_COMPARE(f.inbox->messages()->count(), 20);
        f.server.route("GET", listPath, Answer::hold());
        f.inbox->setSearchText(QStringLiteral("x"));
        f.inbox->applyTextFilters();
        QTRY_COMPARE(f.server.exchanges(listPath).size(), 1);
        // The held page will replace the list, so a second page asked for now would be built on
        // rows that are about to go.
        f.inbox->loadMore();
        QTest::qWait(50);
        QCOMPARE(f.server.exchanges(listPath).size(), 1);
        QVERIFY(!f.inbox->isLoadingMore());
    }

    void aWakeWhileReconnectingDoesNothingMore()
    {
        Fixture f;
        f.serve({"m1"}, 1, 1, 1);
        Exchange *stream = f.startLive();
        QTRY_VERIFY(!f.inbox->isLoading());
        stream->close();
        QTRY_VERIFY(f.reconnection());
        // The held page keeps the reconnection half done: the new stream is open, but its page has
        // not landed.
        f.server.route("GET", listPath, Answer::hold());
        QVERIFY(f.reconnection()->fire());
        QTRY_COMPARE(f.server.exchanges(listPath).size(), 1);
        f.wake.woke();
        QVERIFY(!f.reconnection());
        f.server.exchanges(listPath).first()->respond(Answer::json(200, page({"m1"}, 1, 1, 1, 1)));
        QTRY_VERIFY(!f.inbox->isLoading());
        QTest::qWait(50);
        QVERIFY(!f.reconnection());
        // The first stream and the one of the reconnection; the wake in between neither ended the
        // new one nor asked for a third.
        QCOMPARE(f.server.exchanges(streamPath).size(), 2);
        QVERIFY(f.listening());
    }

    void aBurstGoesOnAcrossAReconnect()
    {
        Fixture f;
        f.serve({}, 0, 0, 0);
        Exchange *stream = f.startLive();
        for (const char *id : {"n1", "n2", "n3"})
            Fixture::sendEvent(stream, QStringLiteral("message.created"), record(id));
        QTRY_COMPARE(f.notifier.shown.size(), 3);
        stream->close();
        QTRY_VERIFY(f.reconnection());
        // The reload after the gap brings the three messages that were already announced, so it
        // adds no notification of its own.
        f.serve({"n3", "n2", "n1"}, 3, 3, 3);
        QVERIFY(f.reconnection()->fire());
        QTRY_COMPARE(f.server.exchanges(streamPath).size(), 2);
        QTRY_COMPARE(f.loads(), 2);
        stream = f.server.exchanges(streamPath).constLast();
        // Sent right away, because the length of a burst is measured on the system clock.
        for (const char *id : {"n4", "n5"})
            Fixture::sendEvent(stream, QStringLiteral("message.created"), record(id));
        // Still within two seconds: the new ones join the burst's summary.
        QTRY_VERIFY(!f.notifier.shown.isEmpty() &&
                    f.notifier.shown.constLast().body == QStringLiteral("2 条新消息"));
        // Summaries carry the title "Tesmo". Leaving them out shows which messages were announced
        // singly: the first three, and neither n4 nor n5.
        QStringList alone;
        for (const auto &shown : std::as_const(f.notifier.shown))
            if (shown.title != u"Tesmo")
                alone << shown.payload;
        QCOMPARE(alone, (QStringList{"n1", "n2", "n3"}));
        QCOMPARE(idsOf(*f.inbox->messages()), (QStringList{"n5", "n4", "n3", "n2", "n1"}));
    }

    void disposedWhileLoadingTouchesNothing()
    {
        Fixture f;
        f.server.route("GET", listPath, Answer::hold());
        f.inbox->load();
        QTRY_COMPARE(f.server.exchanges(listPath).size(), 1);
        // The inbox goes while its request is open, and the answer then reaches a client that
        // lives on. No check follows: a touch of the destroyed inbox would show as a crash.
        f.inbox.reset();
        f.server.exchanges(listPath).first()->respond(Answer::json(200, page({"m1"}, 1, 1, 1, 1)));
        f.settle();
    }

private:
    enum class Order
    {
        Quiet,       // the page lands, then the change arrives
        ChangeFirst, // the service took the page after the change
        PageFirst,   // the service took the page before it
    };
    // What one run of crossing() leaves: the client's view and, beside it, the service's figures
    // and list at the same moment.
    struct Outcome
    {
        QStringList shown;
        Counts counts;
        bool hasMore = false;
        QStringList notified;
        Counts truth;
        QStringList servicePrefix; // the service's list, as long as the shown one
    };

    static void applyFilter(InboxController &inbox, const QString &filter)
    {
        // An empty filter does nothing. Level and unread only start a load by themselves; a typed
        // source waits for applyTextFilters().
        if (filter == u"unread") {
            inbox.setUnreadFilter(true);
        } else if (filter.startsWith(u"level=")) {
            inbox.setLevelFilter(filter.mid(6));
        } else if (filter.startsWith(u"source=")) {
            inbox.setSourceText(filter.mid(7));
            inbox.applyTextFilters();
        }
    }

    // qFail() records the failure but does not leave the test function, so callers have to ask
    // currentTestFailed(). The line passed in makes the report point at the step that failed.
    static Outcome failed(const char *what, int line)
    {
        QTest::qFail(what, __FILE__, line);
        return {};
    }

    // Plays one operation against one change. It brings the inbox to the state the operation
    // starts from, holds the page that the operation asks for, picks a message for the change, and
    // lets page and change arrive in the given order. At the end it reads the client's side and
    // the service's side for the caller to compare.
    static Outcome crossing(const QString &operation, const QString &filter, const QString &change,
                            Order order)
    {
        Fixture f;
        ServiceModel service = ServiceModel::ninety();
        // Read by the route each time a request comes. A start holds its very first page; the
        // other operations answer their preparation at once and hold from the moment the operation
        // itself begins.
        bool hold = operation == u"start";
        f.server.route("GET", listPath, [&](const RecordedRequest &request) {
            if (hold)
                return Answer::hold();
            return Answer::json(200, service.answer(QUrlQuery(QString::fromUtf8(request.query()))));
        });
        QSignalSpy landedFirst(f.inbox->messages(), &QAbstractItemModel::modelReset);
        f.inbox->start();
        if (!hold) {
            if (!QTest::qWaitFor([&] { return !landedFirst.isEmpty(); }))
                return failed("no first page", __LINE__);
            if (operation != u"filter" && !filter.isEmpty()) {
                applyFilter(*f.inbox, filter);
                if (!QTest::qWaitFor([&] { return landedFirst.size() == 2; }))
                    return failed("no filtered page", __LINE__);
            }
            // Two pages listed, so that a reload leaves listed messages behind.
            if (operation != u"more" && f.inbox->hasMore() && !f.loadedMore())
                return failed("no second page", __LINE__);
            hold = true;
            if (operation == u"reload")
                f.inbox->load();
            else if (operation == u"more")
                f.inbox->loadMore();
            else
                applyFilter(*f.inbox, filter);
        }
        if (!QTest::qWaitFor([&] { return f.server.exchanges(listPath).size() == 1; }))
            return failed("no page asked", __LINE__);
        Exchange *held = f.server.exchanges(listPath).constFirst();
        // The page and the expected figures are computed for the query the client really sent,
        // with its filter and page number.
        const QUrlQuery query(QString::fromUtf8(held->request().query()));
        auto *events = f.inbox->findChild<MessageEventStream *>();
        if (!events)
            return failed("no stream", __LINE__);
        Exchange *stream = f.server.exchanges(streamPath).constLast();

        // The change, chosen from what the page and the list hold now.
        QString type = QStringLiteral("message.created");
        QJsonObject data;
        const QStringList listed = idsOf(*f.inbox->messages());
        QSet<QString> onPage;
        for (const QJsonObject &record : service.itemsOf(query))
            onPage.insert(record["id"].toString());
        // Gives the newest unread message that is accepted, or an empty object when there is none.
        // A read one would not do, since reading it would change nothing.
        auto firstUnread = [&](auto accept) {
            for (const QJsonObject &record : std::as_const(service.messages))
                if (record["read_at"].isNull() && accept(record["id"].toString()))
                    return record;
            return QJsonObject();
        };
        if (change.startsWith(u"created")) {
            // n1 normally gets the source or level the filter asks for. "Elsewhere" leaves it at
            // "CI" and info, which match neither source=build nor level=error.
            const bool elsewhere = change == u"created elsewhere";
            data = {{"id", "n1"},
                    {"title", "title n1"},
                    {"body", "body"},
                    {"source_name", !elsewhere && filter == u"source=build" ? "Build" : "CI"},
                    {"level", !elsewhere && filter == u"level=error" ? "error" : "info"},
                    {"read_at", QJsonValue()}};
        } else {
            // Without a filter a reload has 40 rows listed and its page holds the newest 20. "On
            // the page" then picks m90, and "listed" picks m70, the first unread one beyond the
            // page.
            if (change.endsWith(u"on the page"))
                data = firstUnread([&](const QString &id) { return onPage.contains(id); });
            else
                data = firstUnread(
                    [&](const QString &id) { return listed.contains(id) && !onPage.contains(id); });
            // The list holds nothing the page does not: the first listed.
            if (data.isEmpty())
                data = firstUnread([&](const QString &id) { return listed.contains(id); });
            if (data.isEmpty())
                return failed("no message to change", __LINE__);
            if (change.startsWith(u"read")) {
                type = QStringLiteral("message.read");
                data["read_at"] = QStringLiteral("2025-03-14T10:00:00");
            } else {
                type = QStringLiteral("message.deleted");
                data = {{"id", data["id"]}};
            }
        }

        // Connected after the inbox's own slots, so one counted event means that the inbox has
        // taken the change in.
        QSignalSpy merged(events, &MessageEventStream::messageEvent);
        auto sendChange = [&] {
            Fixture::sendEvent(stream, type, data);
            return QTest::qWaitFor([&] { return merged.size() == 1; });
        };
        auto landed = [&] {
            // A load-more adds rows and shows its end by the flag; the other operations replace
            // the list, which resets the model.
            if (operation == u"more")
                return QTest::qWaitFor([&] { return !f.inbox->isLoadingMore(); });
            return QTest::qWaitFor([&] { return !landedFirst.isEmpty(); });
        };
        // Forgets the resets of the preparation, so that landed() waits for the held page.
        landedFirst.clear();
        // Pages asked after this one (a load-more asking again) are answered at once.
        auto respond = [&](const QByteArray &body) {
            hold = false;
            held->respond(Answer::json(200, body));
        };
        QByteArray page;
        bool ok = true;
        switch (order) {
        case Order::Quiet:
            respond(service.answer(query));
            ok = landed();
            service.apply(type, data);
            ok = ok && sendChange();
            break;
        // The page is computed after the change but delivered after the event: it contains the
        // change already, which must not be counted twice.
        case Order::ChangeFirst:
            service.apply(type, data);
            page = service.answer(query);
            ok = sendChange();
            respond(page);
            ok = ok && landed();
            break;
        // The page is computed before the change, so an outdated page reaches a client that knows
        // better. The change has to be replayed onto it, or it would be lost.
        case Order::PageFirst:
            page = service.answer(query);
            service.apply(type, data);
            ok = sendChange();
            respond(page);
            ok = ok && landed();
            break;
        }
        if (!ok)
            return failed("the page or the change did not land", __LINE__);

        Outcome outcome;
        outcome.shown = shownOf(*f.inbox);
        outcome.counts = countsOf(*f.inbox);
        outcome.hasMore = f.inbox->hasMore();
        for (const auto &shown : std::as_const(f.notifier.shown))
            outcome.notified << shown.title + u'|' + shown.body;
        QUrlQuery now = query;
        now.removeAllQueryItems("page");
        outcome.truth = service.figures(now);
        // The client need not have loaded everything, so the service's list is cut to the client's
        // length; the rows that are there must be the service's first ones.
        outcome.servicePrefix = shownOf(service.matching(now).mid(0, outcome.shown.size()));
        return outcome;
    }
};

QTEST_GUILESS_MAIN(InboxControllerTest)
#include "tst_inbox_controller.moc"
