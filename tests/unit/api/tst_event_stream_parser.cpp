/*
 * Feeds byte strings to EventStreamParser and checks the events and errors it hands back. A fresh
 * parser takes the input in pieces through feed(), then finish() closes the body, and each Result
 * is folded into one Outcome that a test can compare. The same table of inputs runs twice, first
 * whole and then cut at each offset, so a row added there also tests chunk borders. Long lines,
 * errors, reset() and U+FEFF have tests of their own.
 */
#include "api/event_stream_parser.h"

#include <QJsonDocument>
#include <QTest>

using namespace tesmo;

namespace {

// Sum of the Results of one parse. Two runs are equal when the event texts, in order, and the
// failed flag both match.
struct Outcome
{
    QStringList events; // "type compact-json"
    bool failed = false;

    bool operator==(const Outcome &) const = default;
};

// Events are taken even when the same Result carries an error, and failed is set but not cleared,
// so an error in an early piece outlives the pieces after it. QJsonObject keeps its keys sorted,
// so expected texts must list them in that order: id before read_at.
void take(Outcome &outcome, const EventStreamParser::Result &result)
{
    for (const MessageEvent &event : result.events) {
        outcome.events << event.type + QLatin1Char(' ') +
                              QString::fromUtf8(
                                  QJsonDocument(event.data).toJson(QJsonDocument::Compact));
    }
    if (result.error)
        outcome.failed = true;
}

// A data line of exactly `bytes` bytes (terminator not counted) holding one
// JSON object padded with `pad`, a UTF-8 sequence (its length must divide the
// padding's).
QByteArray dataLine(qsizetype bytes, const QByteArray &pad = "a")
{
    const QByteArray head = "data: {\"id\":\"1\",\"p\":\"";
    const QByteArray tail = "\"}";
    // Room is what 21 bytes of head and 2 of tail leave over, so `bytes` must be at least 23. For
    // 30 bytes and a 3-byte pad, room is 7: two pads and one space, 21 + 6 + 1 + 2 = 30.
    const qsizetype room = bytes - head.size() - tail.size();
    return head + pad.repeated(room / pad.size()) + QByteArray(room % pad.size(), ' ') + tail;
}

// Feeds `input` cut at the given offsets, then ends the body.
Outcome parse(const QByteArray &input, const QList<qsizetype> &cuts = {})
{
    EventStreamParser parser;
    Outcome outcome;
    qsizetype from = 0;
    // Cuts must be ascending and within the input. A cut at 0 or at the end gives an empty piece,
    // which must change nothing.
    for (const qsizetype cut : cuts) {
        take(outcome, parser.feed(QByteArrayView(input).sliced(from, cut - from)));
        from = cut;
    }
    take(outcome, parser.feed(QByteArrayView(input).sliced(from)));
    take(outcome, parser.finish());
    return outcome;
}

// Feeds `input` in pieces of `chunk` bytes, then ends the body.
Outcome parseInChunks(const QByteArray &input, qsizetype chunk)
{
    QList<qsizetype> cuts;
    // `chunk` must be above 0 or the loop would not end. Ten bytes in chunks of 4 are cut at 4 and
    // 8; a chunk as long as the input gives no cut.
    for (qsizetype at = chunk; at < input.size(); at += chunk)
        cuts << at;
    return parse(input, cuts);
}

} // namespace

class TestEventStreamParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
    void splitAnywhere_data() { lines_data(); }
    void splitAnywhere();
    void longLines_data();
    void longLines();
    void nothingAfterAnError();
    void resetStartsAfresh();
    void leadingZeroWidthSpaceKept();
};

// The rows rest on rules that differ from the event stream standard: each data line is an event by
// itself, with no wait for a blank line, and plain `message` comes out as `message.created`. A
// name stays in force over several data lines until a blank line clears it.
void TestEventStreamParser::lines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("failed");

    const QString one = QStringLiteral("message.created {\"id\":\"1\"}");

    QTest::newRow("message block")
        << QByteArray("event: message\ndata: {\"id\":\"1\"}\n\n") << QStringList{one} << false;
    QTest::newRow("no space after colons")
        << QByteArray("event:message\ndata:{\"id\":\"1\"}\n") << QStringList{one} << false;
    QTest::newRow("name and data trimmed")
        << QByteArray("event: \t message  \ndata:   {\"id\":\"1\"} \t\n") << QStringList{one}
        << false;
    QTest::newRow("two data lines, two events")
        << QByteArray("event: message.deleted\ndata: {\"id\":\"1\"}\ndata: {\"id\":\"2\"}\n\n")
        << QStringList{QStringLiteral("message.deleted {\"id\":\"1\"}"),
                       QStringLiteral("message.deleted {\"id\":\"2\"}")}
        << false;
    QTest::newRow("other message names pass")
        << QByteArray("event: message.read\ndata: {\"id\":\"1\",\"read_at\":null}\n\n"
                      "event: message.archived\ndata: {\"id\":\"2\"}\n")
        << QStringList{QStringLiteral("message.read {\"id\":\"1\",\"read_at\":null}"),
                       QStringLiteral("message.archived {\"id\":\"2\"}")}
        << false;
    QTest::newRow("data without event line")
        << QByteArray("data: {\"id\":\"1\"}\n\n") << QStringList{} << false;
    QTest::newRow("blank line forgets the name")
        << QByteArray("event: message\n\ndata: {\"id\":\"1\"}\n") << QStringList{} << false;
    // A shared beginning is not enough: `messages` and `message-created` lack the dot after
    // `message`, and `Message` differs in case.
    QTest::newRow("keep-alive and look-alike names")
        << QByteArray("event: ping\ndata: {\"id\":\"1\"}\n\nevent: messages\ndata: {}\n\n"
                      "event: message-created\ndata: {}\n\nevent: Message\ndata: {}\n")
        << QStringList{} << false;
    QTest::newRow("case-sensitive fields")
        << QByteArray("Event: message\ndata: {}\n\nevent: message\nDATA: {}\n data: {}\n")
        << QStringList{} << false;
    QTest::newRow("spaces-only line is not blank")
        << QByteArray("event: message\n   \ndata: {\"id\":\"1\"}\n") << QStringList{one} << false;
    QTest::newRow("comments, id and retry ignored")
        << QByteArray(": hello\nevent: message\nid: 7\nretry: 10\n:x\ndata: {\"id\":\"1\"}\n")
        << QStringList{one} << false;
    // Valid JSON that is not an object is skipped and the stream goes on, unlike text that is not
    // JSON at all, which ends it in the next row.
    QTest::newRow("non-object JSON dropped")
        << QByteArray("event: message\ndata: [1]\ndata: 1\ndata: \"x\"\ndata: null\n"
                      "data: true\ndata: {\"id\":\"1\"}\n")
        << QStringList{one} << false;
    QTest::newRow("invalid JSON fails after earlier events")
        << QByteArray("event: message\ndata: {\"id\":\"1\"}\ndata: {nope\ndata: {\"id\":\"2\"}\n")
        << QStringList{one} << true;
    QTest::newRow("empty data is not JSON")
        << QByteArray("event: message\ndata:\n") << QStringList{} << true;
    QTest::newRow("two values are not JSON")
        << QByteArray("event: message\ndata: {} {}\n") << QStringList{} << true;
    // The name decides before the data is parsed, so broken JSON under a dropped name cannot end
    // the stream.
    QTest::newRow("invalid JSON under other names is never read")
        << QByteArray("event: ping\ndata: {nope\n") << QStringList{} << false;
    QTest::newRow("CR terminators")
        << QByteArray("event: message\rdata: {\"id\":\"1\"}\r\r") << QStringList{one} << false;
    QTest::newRow("CR LF terminators")
        << QByteArray("event: message\r\ndata: {\"id\":\"1\"}\r\n\r\n") << QStringList{one}
        << false;
    // The first CR ends the event line; CR LF is then one terminator ending an empty line, which
    // clears the name.
    QTest::newRow("CR CR LF is a blank line")
        << QByteArray("event: message\r\r\ndata: {\"id\":\"1\"}\n") << QStringList{} << false;
    QTest::newRow("LF CR is a blank line")
        << QByteArray("event: message\n\rdata: {\"id\":\"1\"}\n") << QStringList{} << false;
    QTest::newRow("last line without terminator")
        << QByteArray("event: message\ndata: {\"id\":\"1\"}") << QStringList{one} << false;
    QTest::newRow("UTF-8 text") << QByteArray("event: message\ndata: {\"title\":\"你好\"}\n")
                                << QStringList{QStringLiteral(
                                       "message.created {\"title\":\"你好\"}")}
                                << false;
    QTest::newRow("invalid byte") << QByteArray("event: message\ndata: {\"t\":\"\xff\"}\n")
                                  << QStringList{} << true;
    // 0xC3 calls for a continuation byte and 0x28 is plain ASCII. The event from the line before
    // is still delivered.
    QTest::newRow("invalid byte after an event")
        << QByteArray("event: message\ndata: {\"id\":\"1\"}\n: \xc3\x28\n") << QStringList{one}
        << true;
    QTest::newRow("invalid byte in an ignored line")
        << QByteArray(": \xfe\n") << QStringList{} << true;
    QTest::newRow("overlong encoding") << QByteArray(": \xc0\xaf\n") << QStringList{} << true;
    QTest::newRow("encoded surrogate") << QByteArray(": \xed\xa0\x80\n") << QStringList{} << true;
    QTest::newRow("beyond U+10FFFF") << QByteArray(": \xf4\x90\x80\x80\n") << QStringList{} << true;
    // 0xE4 opens a three-byte sequence and two bytes came, which can be known as an error only at
    // finish().
    QTest::newRow("sequence cut by the end of the body")
        << QByteArray("event: message\ndata: {\"id\":\"1\"}\n: \xe4\xbd") << QStringList{one}
        << true;
    QTest::newRow("sequence cut by a terminator")
        << QByteArray(": \xe4\xbd\n") << QStringList{} << true;
    QTest::newRow("cut sequence followed by ASCII in the next chunk")
        << QByteArray(": \xe4\xbdx\n") << QStringList{} << true;
    // The literal is split after \xbf because a hex escape takes in every hex digit that follows,
    // and the `e` of event is one.
    QTest::newRow("byte-order mark opening the stream")
        << QByteArray("\xef\xbb\xbf"
                      "event: message\ndata: {\"id\":\"1\"}\n")
        << QStringList{one} << false;
    // Away from the start the mark is part of the field name, so this line sets no event name and
    // the data after it is dropped.
    QTest::newRow("byte-order mark later in the stream kept")
        << QByteArray(": x\n\xef\xbb\xbf"
                      "event: message\ndata: {\"id\":\"1\"}\n")
        << QStringList{} << false;
    QTest::newRow("empty body") << QByteArray() << QStringList{} << false;
}

void TestEventStreamParser::lines()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, events);
    QFETCH(bool, failed);

    const Outcome outcome = parse(input);
    QCOMPARE(outcome.events, events);
    QCOMPARE(outcome.failed, failed);
}

// Network chunks end anywhere: inside a UTF-8 sequence, between CR and LF.
// Every way of cutting the body gives the same events as the whole.
void TestEventStreamParser::splitAnywhere()
{
    QFETCH(QByteArray, input);
    const Outcome whole = parse(input);

    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        const Outcome split = parse(input, {cut});
        QVERIFY2(split == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < input.size(); ++i)
        everyByte << i;
    QVERIFY(parse(input, everyByte) == whole);
}

void TestEventStreamParser::longLines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("events");
    QTest::addColumn<bool>("failed");

    // The cap is the parser's own constant, so the rows follow it when it changes. It counts the
    // bytes of a line without CR or LF.
    const qsizetype cap = EventStreamParser::maxLineBytes;
    const QByteArray event = "event: message\n";
    QTest::newRow("line at the cap") << event + dataLine(cap) + "\n" << 1 << false;
    QTest::newRow("line one byte over") << event + dataLine(cap + 1) + "\n" << 0 << true;
    QTest::newRow("CR LF not counted") << event + dataLine(cap) + "\r\n" << 1 << false;
    QTest::newRow("last line at the cap") << event + dataLine(cap) << 1 << false;
    QTest::newRow("last line over, unterminated") << event + dataLine(cap + 1) << 0 << true;
    QTest::newRow("each line counts from its start")
        << event + dataLine(cap) + "\n" + dataLine(cap) + "\n"
        << 2 << false;
    // Bytes, not characters: 3-byte characters fill the line a third as fast.
    QTest::newRow("multi-byte text at the cap") << event + dataLine(cap, "你") + "\n" << 1 << false;
    QTest::newRow("multi-byte text over") << event + dataLine(cap + 1, "你") + "\n" << 0 << true;
    // The two bytes of `: ` make this cap + 2 with no terminator, so the limit must act on an
    // unfinished comment line too.
    QTest::newRow("endless line without data")
        << QByteArray(": ") + QByteArray(cap, 'x') << 0 << true;
}

// One line is held whole until its terminator; beyond the cap the stream is
// given up rather than held, however the bytes are cut.
void TestEventStreamParser::longLines()
{
    QFETCH(QByteArray, input);
    QFETCH(int, events);
    QFETCH(bool, failed);

    // 4093 leaves 1 when divided by 3, so successive cuts fall at shifting places inside 3-byte
    // characters. The second pass, with the full size as its chunk, feeds everything at once.
    for (const qsizetype chunk : {qsizetype(4093), input.size()}) {
        const Outcome outcome = parseInChunks(input, chunk);
        QCOMPARE(outcome.events.size(), events);
        QCOMPARE(outcome.failed, failed);
    }
}

// An error is reported once. The name `message` is still in force after the bad line, so the later
// data line would give an event if the parser went on reading; instead feed() returns neither
// events nor an error.
void TestEventStreamParser::nothingAfterAnError()
{
    EventStreamParser parser;
    QVERIFY(parser.feed("event: message\ndata: nope\n").error);
    QVERIFY(parser.hasFailed());
    const auto later = parser.feed("data: {\"id\":\"1\"}\n");
    QVERIFY(later.events.isEmpty());
    QVERIFY(!later.error);
    QVERIFY(parser.finish().events.isEmpty());
}

void TestEventStreamParser::resetStartsAfresh()
{
    EventStreamParser parser;
    (void)parser.feed("event: message\n: \xe4");
    parser.reset();
    // Neither the name nor the half sequence of the old connection survive.
    const auto result = parser.feed("data: {\"id\":\"1\"}\n");
    // Each check catches one leftover: a kept 0xE4 would make the `d` of data an invalid
    // continuation and give an error, and a kept name would turn the data line into an event.
    QVERIFY(!result.error);
    QVERIFY(result.events.isEmpty());
    QVERIFY(!parser.finish().error);
}

// A title opening with U+FEFF must arrive as the list shows it: Qt's JSON
// reader drops that character at the start of a string unless escaped.
void TestEventStreamParser::leadingZeroWidthSpaceKept()
{
    EventStreamParser parser;
    // The title has the mark, bytes EF BB BF, right after its opening quote. In the body it
    // follows an escaped quote, which does not open a string, and the text must come through
    // unchanged there too.
    const EventStreamParser::Result result =
        parser.feed("event: message\ndata: {\"id\":\"1\",\"title\":\"\xEF\xBB\xBF\xE6\xA0\x87\","
                    "\"body\":\"a\\\"\xEF\xBB\xBF\"}\n");
    QVERIFY(!result.error);
    QCOMPARE(result.events.size(), 1);
    const QJsonObject data = result.events.first().data;
    // fromUtf8() would take the leading mark for a byte order mark.
    QCOMPARE(data.value(QStringLiteral("title")).toString(),
             QChar(0xFEFF) + QString::fromUtf8("\xE6\xA0\x87"));
    QCOMPARE(data.value(QStringLiteral("body")).toString(), QString::fromUtf8("a\"\xEF\xBB\xBF"));
}

QTEST_GUILESS_MAIN(TestEventStreamParser)
#include "tst_event_stream_parser.moc"
