/*
 * Checks that form-encoded text and lists of name/value pairs convert into each other without
 * loss, with U+FEFF, separators and broken UTF-8 as the hard cases. The decode rows pin exact
 * results, while the round trip feeds the encoder's output back to the decoder.
 */
#include "form_codec.h"

#include <QTest>

using namespace tesmo::service;

// QTest data columns hold their values as QVariant, which needs the metatype.
Q_DECLARE_METATYPE(std::optional<tesmo::service::FormPairs>)

namespace {

// In UTF-8 this is EF BB BF, the %EF%BB%BF of the decode rows.
const QString bom = QStringLiteral("\uFEFF");

} // namespace

class FormCodecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<std::optional<FormPairs>>("pairs");
        QTest::newRow("plain") << QByteArray("a=1&b=x+y")
                               << std::optional(FormPairs{{"a", "1"}, {"b", "x y"}});
        QTest::newRow("leading U+FEFF in a value")
            << QByteArray("a=%EF%BB%BFx") << std::optional(FormPairs{{"a", bom + "x"}});
        QTest::newRow("leading U+FEFF in a name")
            << QByteArray("%EF%BB%BFa=x") << std::optional(FormPairs{{bom + "a", "x"}});
        QTest::newRow("a name that is only U+FEFF")
            << QByteArray("%EF%BB%BF=x") << std::optional(FormPairs{{bom, "x"}});
        // C3 opens a two-byte sequence that ends here, so the whole decode gives nullopt, not a
        // partial list.
        QTest::newRow("not UTF-8") << QByteArray("a=%C3") << std::optional<FormPairs>();
    }
    void decode()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(std::optional<FormPairs>, pairs);
        QCOMPARE(formcodec::decode(encoded), pairs);
    }

    void roundTrip_data()
    {
        QTest::addColumn<FormPairs>("pairs");
        QTest::newRow("U+FEFF everywhere") << FormPairs{{bom, bom}, {bom + "a", bom + "b" + bom}};
        // The value "%25" must come back as it is, so its own percent sign has to be escaped too.
        QTest::newRow("separators") << FormPairs{{"a&b=c", "d=e&f+g h"}, {"%", "%25"}};
    }
    void roundTrip()
    {
        QFETCH(FormPairs, pairs);
        QCOMPARE(formcodec::decode(formcodec::encode(pairs)), std::optional(pairs));
    }
};

QTEST_APPLESS_MAIN(FormCodecTest)
#include "tst_service_form_codec.moc"
