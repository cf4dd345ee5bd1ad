/*
 * Checks how a request body's bytes become a JSON object or are refused, above all around U+FEFF
 * and bytes that are not UTF-8. Each row pairs a body with the object expected, or with an empty
 * optional for a refusal; tryDecode turns the decoder's exception into that same form, so one
 * comparison covers both. A last test writes an object out and decodes it again.
 */
#include "http/http_error.h"
#include "http/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace tesmo::service;

// Lets the optional be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<QJsonObject>)

namespace {

const QString bom = QStringLiteral("\uFEFF");

std::optional<QJsonObject> tryDecode(const QByteArray &body)
{
    try {
        return json_body::decode(body);
    } catch (const HttpError &error) {
        // Only the 400 with this exact message counts as a refusal. Another error is thrown on, so
        // it cannot pass for an expected one.
        if (error.status() != 400 ||
            error.message() != QStringLiteral("请求内容不是有效的 JSON 对象"))
            throw;
        return std::nullopt;
    }
}

} // namespace

class JsonBodyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QJsonObject>>("object");
        const std::optional<QJsonObject> refused;
        QTest::newRow("object") << QByteArray(R"({"login":"a","n":[1,null]})")
                                << std::optional(QJsonObject{{"login", "a"},
                                                             {"n", QJsonArray{1, QJsonValue()}}});
        QTest::newRow("the body's own byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"a\":\"x\"}") << std::optional(QJsonObject{{"a", "x"}});
        // Qt's JSON reader alone would drop these.
        QTest::newRow("U+FEFF opening a text") << QByteArray("{\"a\":\"\xEF\xBB\xBFx\"}")
                                               << std::optional(QJsonObject{{"a", bom + "x"}});
        QTest::newRow("U+FEFF opening a name") << QByteArray("{\"\xEF\xBB\xBF\":\"\xEF\xBB\xBF\"}")
                                               << std::optional(QJsonObject{{bom, bom}});
        // The bytes hold two backslashes, JSON for one, and then U+FEFF: the mark is plain text
        // here. In the next row a single backslash stands before it, which is no JSON escape.
        QTest::newRow("U+FEFF after an escaped backslash")
            << QByteArray("{\"a\":\"\\\\\xEF\xBB\xBF\"}")
            << std::optional(QJsonObject{{"a", "\\" + bom}});
        QTest::newRow("U+FEFF escaped by a backslash")
            << QByteArray("{\"a\":\"\\\xEF\xBB\xBF\"}") << refused;
        // The JSON reader alone would take this byte as U+009E.
        QTest::newRow("no UTF-8 after a backslash") << QByteArray("{\"a\":\"\\\x9E\"}") << refused;
        QTest::newRow("no UTF-8") << QByteArray("{\"a\":\"\xFF\"}") << refused;
        QTest::newRow("a list") << QByteArray("[]") << refused;
        QTest::newRow("empty") << QByteArray() << refused;
        QTest::newRow("more after the object") << QByteArray("{} {}") << refused;
    }
    void decode()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QJsonObject>, object);
        QCOMPARE(tryDecode(body), object);
    }

    // What the service writes, it reads back the same.
    void roundTrip()
    {
        const QJsonObject object{{bom, bom + "x"}, {"a", QJsonArray{bom, "y" + bom}}};
        QCOMPARE(tryDecode(QJsonDocument(object).toJson(QJsonDocument::Compact)),
                 std::optional(object));
    }
};

QTEST_APPLESS_MAIN(JsonBodyTest)
#include "tst_service_json_body.moc"
