/*
 * Checks the message list model and the message record behind it: how a timestamp, level, title
 * and source turn into text, and which signals a change of rows sends. A slot ending in _data
 * fills a table, and the slot of the same name then runs for each of its rows, fetching the
 * columns by name. The cases build their messages from small JSON texts and load them into a model
 * of their own, so no model state passes between them. The exception is the time zone, which
 * belongs to the whole process and is put back after each formatTime() row.
 */
#include "inbox/message_list_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace tesmo;

namespace {

// A malformed text doesn't fail here: fromJson() gives a null document, whose object() is empty,
// so a typo in a case shows up as a message with no members.
Message message(const char *json)
{
    return Message(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Runs in the zone named, then back in the one the test started in.
class ZoneScope
{
public:
    // Changing TZ alone isn't enough; tzset() makes the C library read it again. Both act on the
    // whole process, so scopes must not overlap on different threads.
    explicit ZoneScope(const QByteArray &zone) : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        qputenv("TZ", m_previous);
        tzset();
    }

private:
    // Read in the initializer list, before the constructor body overwrites TZ.
    QByteArray m_previous;
};

} // namespace

class MessageListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now"); // local time of the machine
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");

        // Values without an offset are local times, so the same expected text has to hold in every
        // zone here, from west of UTC to fourteen hours east of it.
        const QList<QByteArray> zones{"UTC", "Asia/Shanghai", "America/Los_Angeles",
                                      "Pacific/Kiritimati"};
        for (const QByteArray &zone : zones) {
            // The zone goes into the row name to keep the names distinct. The return type has to
            // be a reference, since the << chain fills the row QTest owns and QTestData can't be
            // copied.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", zone.constData(), name);
            };
            row("today, padded") << zone << "2025-03-07T18:00:00"
                                 << "2025-03-07T09:05:00"
                                 << "09:05";
            row("earlier this year, not padded") << zone << "2025-03-07T18:00:00"
                                                 << "2025-01-02T09:05:00"
                                                 << "1月2日";
            // Same month and day as now, one year earlier: a comparison that left out the year
            // would print 09:05.
            row("another year") << zone << "2025-03-07T18:00:00"
                                << "2024-03-07T09:05:00"
                                << "2024/3/7";
            // Later than now but on the same date, so it still shows as a time. The 59.999 seconds
            // are cut off; rounding would carry the text to 00:00.
            row("fractional seconds") << zone << "2025-03-07T18:00:00"
                                      << "2025-03-07T23:59:59.999"
                                      << "23:59";
            row("missing") << zone << "2025-03-07T18:00:00"
                           << ""
                           << "";
            row("not a time") << zone << "2025-03-07T18:00:00"
                              << "yesterday"
                              << "";
            row("impossible month") << zone << "2025-03-07T18:00:00"
                                    << "2025-13-07"
                                    << "";
        }
        // Written in UTC, compared after conversion to local time: late
        // yesterday in UTC is this morning east of it.
        QTest::newRow("UTC value, east of UTC")
            << QByteArray("Asia/Shanghai") << "2025-03-07T10:00:00"
            << "2025-03-06T23:30:00Z"
            << "07:30";
        // 02:00 UTC less eight hours is 18:00 on 6 March in Los Angeles, so the value falls on the
        // day before and shows as a date. In the row above, 23:30 plus eight hours is 07:30 on the
        // 7th, which is today.
        QTest::newRow("UTC value, west of UTC")
            << QByteArray("America/Los_Angeles") << "2025-03-07T10:00:00"
            << "2025-03-07T02:00:00Z"
            << "3月6日";
        // 09:05 at +08:00 is 01:05 UTC, still the same day.
        QTest::newRow("offset value") << QByteArray("UTC") << "2025-03-07T10:00:00"
                                      << "2025-03-07T09:05:00+08:00"
                                      << "01:05";
    }
    void formatTime()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, value);
        QFETCH(QString, text);
        // Must come before any date is parsed, because a text without an offset is taken in the
        // zone then in force. It lives to the end of the slot, so the old zone returns even when a
        // failed check leaves early.
        ZoneScope scope(zone);
        const QDateTime localNow = QDateTime::fromString(now, Qt::ISODate);
        QVERIFY(localNow.isValid());
        QCOMPARE(MessageListModel::formatTime(value, localNow), text);
    }

    void levels_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("success") << QByteArray(R"({"level":"success"})") << "success"
                                 << "成功通知";
        QTest::newRow("warning") << QByteArray(R"({"level":"warning"})") << "warning"
                                 << "提醒通知";
        QTest::newRow("error") << QByteArray(R"({"level":"error"})") << "error"
                               << "异常通知";
        QTest::newRow("info") << QByteArray(R"({"level":"info"})") << "info"
                              << "普通通知";
        // Levels match by exact case. An unknown spelling, a missing member and a number all end
        // up as info, never as an empty kind.
        QTest::newRow("capital letter") << QByteArray(R"({"level":"Success"})") << "info"
                                        << "普通通知";
        QTest::newRow("absent") << QByteArray("{}") << "info"
                                << "普通通知";
        QTest::newRow("not a text") << QByteArray(R"({"level":3})") << "info"
                                    << "普通通知";
    }
    void levels()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, kind);
        QFETCH(QString, label);
        MessageListModel model(Clock::system());
        model.reset({message(json.constData())});
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, MessageListModel::LevelRole).toString(), kind);
        QCOMPARE(model.data(row, MessageListModel::LevelLabelRole).toString(), label);
        // Only the presence of an icon is checked, so its name can change without touching this
        // test.
        QVERIFY(!model.data(row, MessageListModel::LevelIconRole).toString().isEmpty());
    }

    void membersAndFallbacks_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("unread");
        QTest::newRow("complete") << QByteArray(
                                         R"({"title":"T","source_name":" CI ","read_at":null})")
                                  << "T"
                                  << "CI" << true;
        // The source is trimmed before it is tested for emptiness: " CI " above becomes "CI",
        // while three spaces become nothing and take the fallback. A missing title has no fallback
        // and stays empty.
        QTest::newRow("spaces only: fallback source")
            << QByteArray(R"({"source_name":"   "})") << ""
            << "Tesmo通知" << true;
        QTest::newRow("null members") << QByteArray(R"({"title":null,"source_name":null})") << ""
                                      << "Tesmo通知" << true;
        // Only a null or absent read_at makes a message unread. An empty text and the number 0
        // both count as read, so neither may be tested for truth.
        QTest::newRow("empty read_at still means read") << QByteArray(R"({"read_at":""})") << ""
                                                        << "Tesmo通知" << false;
        QTest::newRow("any read_at means read") << QByteArray(R"({"read_at":0})") << ""
                                                << "Tesmo通知" << false;
    }
    void membersAndFallbacks()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(bool, unread);
        MessageListModel model(Clock::system());
        model.reset({message(json.constData())});
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, MessageListModel::TitleRole).toString(), title);
        QCOMPARE(model.data(row, MessageListModel::SourceNameRole).toString(), source);
        QCOMPARE(model.data(row, MessageListModel::UnreadRole).toBool(), unread);
        // The message dialog shows the same.
        const QVariantMap described = model.describe(message(json.constData()));
        QCOMPARE(described.value("title").toString(), title);
        QCOMPARE(described.value("sourceName").toString(), source);
        QCOMPARE(described.value("unread").toBool(), unread);
    }

    void unknownMembersTravelOn()
    {
        Message record = message(R"({"id":"m1","extra":{"a":[1,2]},"read_at":null})");
        // The write goes into the JSON the message keeps: read_at turns from null to a text, and
        // the nested member beside it must come through with both its elements.
        record.setReadAt(QStringLiteral("2025-03-07T09:05:00.000"));
        QCOMPARE(record.json().value("extra").toObject().value("a").toArray().size(), 2);
        QVERIFY(!record.isUnread());
    }

    void changesAreRowByRow()
    {
        MessageListModel model(Clock::system());
        model.reset({message(R"({"id":"a"})"), message(R"({"id":"b"})")});
        // The spies are attached after reset(), so they count only the changes made below.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &MessageListModel::countChanged);

        // The rows go from a b to c a b; b is then replaced at row 2, a is removed at row 1, and d
        // and e land at rows 2 and 3, leaving c b d e.
        model.prepend(message(R"({"id":"c"})"));
        QCOMPARE(inserted.size(), 1);
        // Arguments of rowsInserted and rowsRemoved are parent, first row and last row, so at(1)
        // is the first row and at(2) the last.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        model.replace(2, message(R"({"id":"b","read_at":"x"})"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toModelIndex().row(), 2);
        model.removeAt(1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 1);
        model.append({message(R"({"id":"d"})"), message(R"({"id":"e"})")});
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.last().at(1).toInt(), 2);
        QCOMPARE(inserted.last().at(2).toInt(), 3);
        QCOMPARE(resets.size(), 0);
        // One each for prepend, removeAt and append. Replacing a row leaves the count alone, and
        // appending two messages at once announces it a single time.
        QCOMPARE(count.size(), 3);
        QCOMPARE(model.indexOf(QStringLiteral("e")), 3);
        QCOMPARE(model.indexOf(QStringLiteral("a")), -1);
        // A row past the end gives an empty QVariant instead of failing.
        QCOMPARE(model.data(model.index(99), MessageListModel::IdRole), QVariant());
    }
    // The model follows a new list with the row changes that lead to it; a
    // view bound to it sees the same rows as the list at every step.
    void syncFollowsAListRowByRow_data()
    {
        // "a" a message, "a*" the same one with other data (read).
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("changed");

        QTest::newRow("same") << QStringList{"a", "b"} << QStringList{"a", "b"} << 0 << 0 << 0;
        QTest::newRow("new at the front, last out")
            << QStringList{"a", "b", "c"} << QStringList{"n", "a", "b"} << 1 << 1 << 0;
        QTest::newRow("one read") << QStringList{"a", "b"} << QStringList{"a", "b*"} << 0 << 0 << 1;
        // A move is expected as one removal and one insertion of the same id, not as a row move.
        QTest::newRow("moved to the front")
            << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"} << 1 << 1 << 0;
        // Two new messages mean two insert signals here, since sync() inserts row by row, whereas
        // append() above sends one signal for a whole range.
        QTest::newRow("appended") << QStringList{"a"} << QStringList{"a", "b", "c"} << 2 << 0 << 0;
        QTest::newRow("one gone from the middle")
            << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << 0 << 1 << 0;
        QTest::newRow("emptied") << QStringList{"a", "b"} << QStringList{} << 0 << 2 << 0;
        QTest::newRow("all new") << QStringList{"a"} << QStringList{"x", "y"} << 2 << 1 << 0;
    }
    void syncFollowsAListRowByRow()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, changed);
        auto list = [](const QStringList &specs) {
            QList<Message> messages;
            for (const QString &spec : specs) {
                // remove() changes the string it is called on, hence the copy: the star is still
                // needed for the test that follows.
                QJsonObject record{{"id", QString(spec).remove(u'*')}};
                if (spec.endsWith(u'*'))
                    record["read_at"] = "2025-03-14T10:00:00";
                messages << Message(record);
            }
            return messages;
        };
        MessageListModel model(Clock::system());
        model.reset(list(before));
        QSignalSpy insertedRows(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removedRows(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changedRows(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.sync(list(after));

        // Turns the model back into the notation of the table, so one comparison covers ids, order
        // and read state.
        QStringList now;
        for (int row = 0; row < model.rowCount(); ++row)
            now << model.data(model.index(row), MessageListModel::IdRole).toString() +
                       (model.data(model.index(row), MessageListModel::UnreadRole).toBool()
                            ? QString()
                            : QStringLiteral("*"));
        QCOMPARE(now, after);
        QCOMPARE(model.count(), after.size());
        QCOMPARE(insertedRows.size(), inserted);
        QCOMPARE(removedRows.size(), removed);
        QCOMPARE(changedRows.size(), changed);
        QCOMPARE(resets.size(), 0);
        for (const QString &spec : after)
            QVERIFY(model.contains(QString(spec).remove(u'*')));
    }
};

// A QCoreApplication is enough, as nothing here draws. The .moc include below is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(MessageListModelTest)
#include "tst_message_list_model.moc"
