/*
 * Table-driven checks of form_codec: decoding from text and from raw bytes, encoding, looking up a
 * value by name, and merging parameters into a URL. Both decode overloads report bad input as an
 * empty optional, never as a partial list. Pairs keep their order and their repeats, which the
 * round trip relies on, while lookup and merging settle repeated names in favour of the last
 * value. Each _data slot fills the table that the slot of the same name then reads row by row, so
 * column names and types must match between the two.
 */
#include "common/form_codec.h"

#include <QTest>

using namespace tesmo;

// Needed at global scope before addColumn and QFETCH can carry the optional as a table value.
Q_DECLARE_METATYPE(std::optional<tesmo::FormPairs>)

namespace {

const QString bom = QStringLiteral("\uFEFF");

} // namespace

class FormCodecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<FormPairs>>("pairs");
        QTest::newRow("plain") << QStringLiteral("a=1&b=x+y")
                               << std::optional(FormPairs{{"a", "1"}, {"b", "x y"}});
        // A name without "=" counts as present with an empty value, so it is neither dropped nor
        // an error.
        QTest::newRow("bare name") << QStringLiteral("a") << std::optional(FormPairs{{"a", ""}});
        QTest::newRow("empty names skipped")
            << QStringLiteral("=1&&a=2") << std::optional(FormPairs{{"a", "2"}});
        QTest::newRow("UTF-8 escapes")
            << QStringLiteral("q=%E4%BD%A0%E5%A5%BD") << std::optional(FormPairs{{"q", "你好"}});
        // Every character survives, U+FEFF too, wherever it stands.
        QTest::newRow("leading U+FEFF in a value")
            << QStringLiteral("a=%EF%BB%BFx") << std::optional(FormPairs{{"a", bom + "x"}});
        QTest::newRow("leading U+FEFF in a name")
            << QStringLiteral("%EF%BB%BFa=x") << std::optional(FormPairs{{bom + "a", "x"}});
        QTest::newRow("a name that is only U+FEFF")
            << QStringLiteral("%EF%BB%BF=x") << std::optional(FormPairs{{bom, "x"}});
        QTest::newRow("two of them")
            << QStringLiteral("a=%EF%BB%BF%EF%BB%BF") << std::optional(FormPairs{{"a", bom + bom}});
        QTest::newRow("unescaped U+FEFF")
            << QString(bom + "a=" + bom) << std::optional(FormPairs{{bom + "a", bom}});
        // Only one hex digit follows the percent sign; the query is refused instead of keeping
        // "%E" as literal text.
        QTest::newRow("short escape") << QStringLiteral("a=%E") << std::optional<FormPairs>();
        QTest::newRow("not UTF-8") << QStringLiteral("a=%FF") << std::optional<FormPairs>();
    }
    void decode()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<FormPairs>, pairs);
        QCOMPARE(form_codec::decode(query), pairs);
    }

    // Off the wire the bytes themselves must be UTF-8 too.
    void decodeBytes_data()
    {
        // The QByteArray column makes the test call the byte overload of decode; a QString here
        // would already have been converted and could not hold malformed bytes.
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<std::optional<FormPairs>>("pairs");
        QTest::newRow("plain") << QByteArray("a=1&b=x+y")
                               << std::optional(FormPairs{{"a", "1"}, {"b", "x y"}});
        QTest::newRow("raw UTF-8")
            << QByteArray("q=\xE4\xBD\xA0") << std::optional(FormPairs{{"q", "你"}});
        // E4 opens a three-byte sequence, but only BD follows, so the character is incomplete.
        QTest::newRow("raw bytes that are not UTF-8")
            << QByteArray("q=\xE4\xBD") << std::optional<FormPairs>();
        // The escape itself is complete; what is cut short is the character, since C3 needs one
        // more byte after it.
        QTest::newRow("escape cut short") << QByteArray("a=%C3") << std::optional<FormPairs>();
    }
    void decodeBytes()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(std::optional<FormPairs>, pairs);
        QCOMPARE(form_codec::decode(encoded), pairs);
    }

    void withParameters_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<FormPairs>("parameters");
        QTest::addColumn<QString>("expected");
        // The URL has no query yet, so one is started, and the space in "c 1" is written as "+".
        QTest::newRow("appended") << QStringLiteral("https://app.example/cb")
                                  << FormPairs{{"code", "c 1"}, {"state", "s"}}
                                  << QStringLiteral("https://app.example/cb?code=c+1&state=s");
        // "state" already exists, so its value changes from "old" to "new" where it stands; "x" is
        // untouched, "code" is new and goes to the end, and the fragment stays after the query.
        QTest::newRow("kept in place, the last value counts")
            << QStringLiteral("https://app.example/cb?state=old&x=1#frag")
            << FormPairs{{"code", "c"}, {"state", "new"}}
            << QStringLiteral("https://app.example/cb?state=new&x=1&code=c#frag");
        // %FF makes decoding fail, so there are no old pairs to merge with and "x" disappears; the
        // result holds just the given parameters.
        QTest::newRow("a query that does not decode is replaced")
            << QStringLiteral("myapp://cb?x=%FF") << FormPairs{{"error", "access_denied"}}
            << QStringLiteral("myapp://cb?error=access_denied");
    }
    void withParameters()
    {
        QFETCH(QString, url);
        QFETCH(FormPairs, parameters);
        QFETCH(QString, expected);
        // Fully encoded output keeps escapes visible, so the comparison covers the URL's encoded
        // form and not a prettified one.
        QCOMPARE(form_codec::withParameters(QUrl(url), parameters).toString(QUrl::FullyEncoded),
                 expected);
    }

    void lastValueCounts()
    {
        // "a" stands first and last with another name between, so a lookup that stopped at the
        // first match would give "1" and fail.
        const FormPairs pairs{{"a", "1"}, {"b", "2"}, {"a", "3"}};
        QCOMPARE(form_codec::value(pairs, QStringLiteral("a")), std::optional(QStringLiteral("3")));
        QCOMPARE(form_codec::value(pairs, QStringLiteral("c")), std::nullopt);
    }

    // decode(encode(pairs)) gives the pairs back, for names and values made
    // of awkward characters.
    void roundTrip_data()
    {
        QTest::addColumn<FormPairs>("pairs");
        QTest::newRow("U+FEFF everywhere") << FormPairs{{bom, bom}, {bom + "a", bom + "b" + bom}};
        QTest::newRow("separators") << FormPairs{{"a&b=c", "d=e&f+g h"}, {"%", "%25"}};
        // Both literals hold the same character, U+1F600, which takes two UTF-16 units in a
        // QString; encode must treat the two as one character to produce valid UTF-8.
        QTest::newRow("outside the basic plane") << FormPairs{{"😀", "\U0001F600x"}};
        // Repeated names must survive as separate pairs in order, so the codec cannot go through a
        // map.
        QTest::newRow("repeats") << FormPairs{{"a", "1"}, {"a", "2"}};
    }
    void roundTrip()
    {
        QFETCH(FormPairs, pairs);
        QCOMPARE(form_codec::decode(form_codec::encode(pairs)), std::optional(pairs));
    }
};

QTEST_APPLESS_MAIN(FormCodecTest)
#include "tst_form_codec.moc"
