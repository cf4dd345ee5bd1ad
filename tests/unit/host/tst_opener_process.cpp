/*
 * Tests OpenerProcess at three depths: the address check by itself, a split-off opener process
 * whose desktop is a lambda, and the real helper executable at the path TESMO_OPENER. Requests go
 * through open(), a task that test::run drives to a bool, so a refused address, a failed open and
 * a dead opener all come out as false. The table-driven tests take their rows from the matching
 * _data slot. No opener is shared between tests, so none depends on what an earlier one left
 * behind.
 */
#include "host/opener_process.h"
#include "task_wait.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

using namespace tesmo;

// The opener is the sandboxed program's one way to start anything: what it
// takes, and how it answers over its socket pair.
class TestOpenerProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksEachAddress_data();
    void checksEachAddress();
    void answersOverTheSocketPair();
    void anOpenerThatDiedOpensNothing();
    void theHelperServesOnlyItsProgram_data();
    void theHelperServesOnlyItsProgram();
    void theHelperAsksTheDesktop();
};

void TestOpenerProcess::checksEachAddress_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("web return address")
        << QByteArray("https://shop.example/callback?code=abc&state=x%20y") << true;
    QTest::newRow("application's own scheme") << QByteArray("shop-app://done?code=1") << true;
    QTest::newRow("loopback return address")
        << QByteArray("http://127.0.0.1:8788/callback?code=1") << true;
    QTest::newRow("non-ASCII, as UTF-8") << QByteArray("https://例子.测试/回到应用") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no scheme") << QByteArray("shop.example/callback") << false;
    QTest::newRow("an option for the opener") << QByteArray("--help") << false;
    QTest::newRow("a local file") << QByteArray("file:///home/someone/.ssh/id_ed25519") << false;
    // URL schemes ignore case, so this must be refused just like the lower-case row above.
    QTest::newRow("a local file, upper case") << QByteArray("FILE:///etc/passwd") << false;
    QTest::newRow("line break") << QByteArray("https://shop.example/\nx") << false;
    QTest::newRow("control character") << QByteArray("https://shop.example/\x01") << false;
    QTest::newRow("delete character") << QByteArray("https://shop.example/\x7f") << false;
    // The bytes C2 85 are valid UTF-8 for U+0085, so only a check on the decoded characters can
    // refuse this row. FF and FE in the next row cannot occur in UTF-8 at all.
    QTest::newRow("C1 control (NEL)") << QByteArray("https://shop.example/\xc2\x85") << false;
    QTest::newRow("not UTF-8") << QByteArray("https://shop.example/\xff\xfe") << false;
    QTest::newRow("a space") << QByteArray("https://shop.example/a b") << false;
    // The prefix is 22 bytes long, so 22 + (maxAddressBytes - 22) lands exactly on the limit,
    // which is still accepted. The next row comes to maxAddressBytes + 1 and is refused.
    QTest::newRow("longest") << QByteArray("https://shop.example/?") +
                                    QByteArray(OpenerProcess::maxAddressBytes - 22, 'a')
                             << true;
    QTest::newRow("one byte longer") << QByteArray("https://shop.example/?") +
                                            QByteArray(OpenerProcess::maxAddressBytes - 21, 'a')
                                     << false;
}

void TestOpenerProcess::checksEachAddress()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, accepted);
    // Only acceptance is compared here, not the address that comes back.
    QCOMPARE(OpenerProcess::checkedAddress(request).has_value(), accepted);
}

void TestOpenerProcess::answersOverTheSocketPair()
{
    // The desktop stand-in, run in the opener process: it opens one host.
    OpenerProcess opener = OpenerProcess::split(
        [](const QUrl &url) { return url.host() == QLatin1String("opens.example"); });
    struct Case
    {
        const char *address;
        bool opened;
    };
    // One opener serves all of these in turn, so the last case also shows that a refusal, by the
    // desktop or by the checks, does not end the process.
    const Case cases[] = {
        {"https://opens.example/callback?code=1", true},
        {"https://refuses.example/callback", false},
        // Refused by the checks before the desktop is asked.
        {"file:///opens.example/x", false},
        {"https://opens.example/again", true},
    };
    for (const Case &c : cases)
        QCOMPARE(test::run(opener.open(QUrl(QString::fromUtf8(c.address)))), c.opened);
}

void TestOpenerProcess::anOpenerThatDiedOpensNothing()
{
    // _exit ends the opener process in the middle of the first request, with no answer sent and no
    // exit handlers run. The first open meets the death itself, the second a process that is
    // already gone.
    OpenerProcess opener = OpenerProcess::split([](const QUrl &) -> bool { ::_exit(1); });
    QVERIFY(!test::run(opener.open(QUrl(QStringLiteral("https://shop.example/")))));
    // Nothing waits on a socket nobody answers.
    QVERIFY(!test::run(opener.open(QUrl(QStringLiteral("https://shop.example/")))));
}

// tesmo-opener run by hand, or for a program that is not its parent, serves
// nobody.
void TestOpenerProcess::theHelperServesOnlyItsProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("no arguments") << QStringList{} << 2;
    QTest::newRow("something else") << QStringList{QStringLiteral("https://shop.example/")} << 2;
    // Well-formed arguments, but process 1 is not the parent of a helper that QProcess starts from
    // this test, hence status 1 instead of the 2 for arguments it cannot use.
    QTest::newRow("another parent")
        << QStringList{QStringLiteral("--parent"), QStringLiteral("1")} << 1;
}

void TestOpenerProcess::theHelperServesOnlyItsProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QProcess helper;
    helper.start(QStringLiteral(TESMO_OPENER), arguments);
    // A helper that stayed to serve would use up the ten seconds and fail here. The exit code
    // below has a meaning only once the process has ended.
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitCode(), status);
}

// Started as the program starts it, the helper checks and asks the real
// desktop: here nothing handles the scheme, and a local file is refused.
void TestOpenerProcess::theHelperAsksTheDesktop()
{
    std::optional<OpenerProcess> opener = OpenerProcess::start(QStringLiteral(TESMO_OPENER));
    // The optional is empty when the helper cannot be started, as the last check shows with a
    // missing path, so this has to hold before opener is dereferenced.
    QVERIFY(opener);
    QVERIFY(!test::run(opener->open(QUrl(QStringLiteral("tesmo-nobody-handles://x?code=1")))));
    QVERIFY(!test::run(opener->open(QUrl(QStringLiteral("file:///etc/passwd")))));
    QVERIFY(!OpenerProcess::start(QStringLiteral("/nonexistent/tesmo-opener")));
}

QTEST_GUILESS_MAIN(TestOpenerProcess)
#include "tst_opener_process.moc"
