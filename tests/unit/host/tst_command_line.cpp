/*
 * Checks a table of argument lists against answerCommandLine(), whose optional exit status says
 * whether the program stops there or goes on to run. Rows that run are also checked with
 * startsInBackground().
 */
#include "host/command_line.h"

#include <QCoreApplication>
#include <QTest>

using namespace tesmo;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersOrRuns_data();
    void answersOrRuns();
};

void TestCommandLine::answersOrRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    // -1: the program runs.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("background");

    const QString link = QStringLiteral("tesmo://authorize?client_id=demo");
    QTest::newRow("nothing") << QStringList{} << -1 << false;
    QTest::newRow("link") << QStringList{link} << -1 << false;
    QTest::newRow("background") << QStringList{QStringLiteral("--background")} << -1 << true;
    QTest::newRow("background and link")
        << QStringList{QStringLiteral("--background"), link} << -1 << true;
    QTest::newRow("link then background")
        << QStringList{link, QStringLiteral("--background")} << -1 << true;
    // Help and version end with status 0; an unknown option or a second link ends with 2.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << false;
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << false;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--hidden")} << 2 << false;
    QTest::newRow("background misspelt")
        << QStringList{QStringLiteral("--backgound")} << 2 << false;
    QTest::newRow("two links") << QStringList{link, link} << 2 << false;
}

void TestCommandLine::answersOrRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(bool, background);

    // Both functions expect the program's name first, as in argv.
    arguments.prepend(QStringLiteral("tesmo"));
    // An empty optional becomes -1, the table's mark for a program that runs.
    QCOMPARE(answerCommandLine(arguments).value_or(-1), status);
    // The background column means nothing in rows that exit, so it is not compared there.
    if (status == -1)
        QCOMPARE(startsInBackground(arguments), background);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
