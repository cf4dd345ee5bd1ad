/*
 * Checks how returnaddress::normalText reduces differently typed addresses to one spelling, so
 * that equal addresses compare equal as plain text. Each row gives an input and its normal form,
 * with an empty string meaning that the input is refused. The test also feeds each accepted result
 * back in.
 */
#include "common/return_address.h"

#include <QTest>

using namespace tesmo;

class ReturnAddressTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What an application registers, as people type it, and the one form both
    // sides compare.
    void normalText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        QTest::newRow("already normal")
            << QStringLiteral("https://app.example/cb") << QStringLiteral("https://app.example/cb");
        // Scheme and host become lower case, 443 goes because it is the https default, and "/./"
        // collapses.
        QTest::newRow("case, default port, dot segment")
            << QStringLiteral("HTTPS://App.Example:443/a/./cb")
            << QStringLiteral("https://app.example/a/cb");
        QTest::newRow("another port stays") << QStringLiteral("http://127.0.0.1:8788/callback")
                                            << QStringLiteral("http://127.0.0.1:8788/callback");
        // ".." removes "b", leaving /a/c/ with its trailing slash.
        QTest::newRow("dot-dot") << QStringLiteral("http://h:80/a/b/../c/")
                                 << QStringLiteral("http://h/a/c/");
        // %7e becomes a plain "~", which needs no escape, while the non-ASCII bytes stay escaped
        // with upper-case hex digits.
        QTest::newRow("escapes") << QStringLiteral("myapp://cb/%7euser/%e4%bd%a0")
                                 << QStringLiteral("myapp://cb/~user/%E4%BD%A0");
        QTest::newRow("private scheme, no authority")
            << QStringLiteral("MyApp:/cb/./x") << QStringLiteral("myapp:/cb/x");
        QTest::newRow("no scheme") << QStringLiteral("/cb") << QString();
        QTest::newRow("not an address") << QStringLiteral("http://exa mple.com/") << QString();
    }
    void normalText()
    {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        const auto result = returnaddress::normalText(text);
        // A refused address comes back as an empty optional, which is mapped to the empty string
        // used in the table.
        QCOMPARE(result.value_or(QString()), normal);
        // The normal form is its own normal form.
        if (result)
            QCOMPARE(returnaddress::normalText(*result), result);
    }
};

QTEST_APPLESS_MAIN(ReturnAddressTest)
#include "tst_return_address.moc"
