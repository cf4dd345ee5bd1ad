/*
 * Table-driven checks of formquery::decode and formquery::encode, which turn query text into
 * ordered name/value pairs and back. The decode rows give a query and the pairs it must yield,
 * with an empty optional where the whole query has to be refused. The round-trip rows start from
 * pairs instead, so they test encode without fixing the exact text it writes. Qt Test runs each
 * _data slot first, then the slot of the same name once per row.
 */
#include "form_query.h"

#include <QTest>

using namespace tesmo;

// Lets the optional travel through the QVariant-based test table; the macro has to stand at global
// scope, before the type is first used as a column.
Q_DECLARE_METATYPE(std::optional<tesmo::QueryPairs>)

namespace {

// In UTF-8 this character is the three bytes EF BB BF, which the rows below write as %EF%BB%BF.
const QString bom = QStringLiteral("\uFEFF");

} // namespace

class FormQueryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<QueryPairs>>("pairs");
        QTest::newRow("plain") << QStringLiteral("a=1&b=x+y")
                               << std::optional(QueryPairs{{"a", "1"}, {"b", "x y"}});
        QTest::newRow("bare name") << QStringLiteral("a") << std::optional(QueryPairs{{"a", ""}});
        // Splitting at & gives "=1", "" and "a=2"; only the last has a name, so one pair remains.
        QTest::newRow("empty names skipped")
            << QStringLiteral("=1&&a=2") << std::optional(QueryPairs{{"a", "2"}});
        QTest::newRow("UTF-8 escapes")
            << QStringLiteral("q=%E4%BD%A0%E5%A5%BD") << std::optional(QueryPairs{{"q", "你好"}});
        // Every character survives, U+FEFF too, wherever it stands.
        QTest::newRow("leading U+FEFF in a value")
            << QStringLiteral("a=%EF%BB%BFx") << std::optional(QueryPairs{{"a", bom + "x"}});
        QTest::newRow("leading U+FEFF in a name")
            << QStringLiteral("%EF%BB%BFa=x") << std::optional(QueryPairs{{bom + "a", "x"}});
        QTest::newRow("a name that is only U+FEFF")
            << QStringLiteral("%EF%BB%BF=x") << std::optional(QueryPairs{{bom, "x"}});
        QTest::newRow("two of them") << QStringLiteral("a=%EF%BB%BF%EF%BB%BF")
                                     << std::optional(QueryPairs{{"a", bom + bom}});
        QTest::newRow("unescaped U+FEFF")
            << QString(bom + "a=" + bom) << std::optional(QueryPairs{{bom + "a", bom}});
        QTest::newRow("short escape") << QStringLiteral("a=%E") << std::optional<QueryPairs>();
        // The escape is well formed, but the byte FF occurs nowhere in UTF-8, so decoding fails
        // after unescaping.
        QTest::newRow("not UTF-8") << QStringLiteral("a=%FF") << std::optional<QueryPairs>();
    }
    void decode()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<QueryPairs>, pairs);
        QCOMPARE(formquery::decode(query), pairs);
    }

    // decode(encode(pairs)) gives the pairs back, for names and values made
    // of awkward characters.
    void roundTrip_data()
    {
        QTest::addColumn<QueryPairs>("pairs");
        QTest::newRow("U+FEFF everywhere") << QueryPairs{{bom, bom}, {bom + "a", bom + "b" + bom}};
        // The value "%25" must not come back as "%", so encode has to escape the percent sign
        // itself.
        QTest::newRow("separators") << QueryPairs{{"a&b=c", "d=e&f+g h"}, {"%", "%25"}};
        QTest::newRow("outside the basic plane") << QueryPairs{{"😀", "\U0001F600x"}};
        QTest::newRow("repeats") << QueryPairs{{"a", "1"}, {"a", "2"}};
    }
    void roundTrip()
    {
        QFETCH(QueryPairs, pairs);
        QCOMPARE(formquery::decode(formquery::encode(pairs)), std::optional(pairs));
    }
};

QTEST_APPLESS_MAIN(FormQueryTest)
#include "tst_form_query.moc"
