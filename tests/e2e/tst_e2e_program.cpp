#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// The real tesmo under the session's X display. The first instance is tesmo
// built with a tracing main (tesmo-traced-host), which reports the links it
// receives on its output: that is how this test sees what a second launch of
// the real program handed over.
class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void windowAppearsTitledTesmo();
    void secondLaunchHandsOverAndExits_data();
    void secondLaunchHandsOverAndExits();
    void programHasNoTestSwitches();

private:
    static QStringList visibleWindowsNamed(const QString &title);
    static bool oneVisibleWindowNamed(const QString &title);
    QStringList traced();

    std::unique_ptr<QProcess> m_first;
    QByteArray m_output;
};

QStringList TestProgram::visibleWindowsNamed(const QString &title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), title});
    // xdotool now and then hangs on a window that goes away under it: give
    // up on this reading and let the caller read again.
    if (!search.waitForFinished(3000)) {
        search.kill();
        search.waitForFinished();
        return {};
    }
    return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A window's map state can flap while it is set up, and xdotool fails now and
// then on a window that goes away under it: wait until one reading shows it.
bool TestProgram::oneVisibleWindowNamed(const QString &title)
{
    return QTest::qWaitFor([&] { return visibleWindowsNamed(title).size() == 1; }, 30000);
}

QStringList TestProgram::traced()
{
    m_output += m_first->readAllStandardOutput();
    return QString::fromUtf8(m_output).split(u'\n', Qt::SkipEmptyParts);
}

void TestProgram::init()
{
    m_output.clear();
    if (QTest::currentTestFunction() == QByteArrayLiteral("programHasNoTestSwitches"))
        return;
    m_first = std::make_unique<QProcess>();
    m_first->setProcessChannelMode(QProcess::SeparateChannels);
    m_first->start(QStringLiteral(TESMO_TRACED_PROGRAM),
                   {QStringLiteral("tesmo://authorize?launch=1")});
    QVERIFY(m_first->waitForStarted());
    QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
}

void TestProgram::cleanup()
{
    if (m_first) {
        m_first->terminate();
        if (!m_first->waitForFinished(10000))
            m_first->kill();
        m_first.reset();
    }
}

void TestProgram::windowAppearsTitledTesmo()
{
    QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
    QCOMPARE(m_first->state(), QProcess::Running);
    QTRY_COMPARE(traced(), QStringList{QStringLiteral("link tesmo://authorize?launch=1")});
}

void TestProgram::secondLaunchHandsOverAndExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("received");
    QTest::newRow("link") << QStringList{QStringLiteral("tesmo://authorize?client_id=demo&x=%E4")}
                          << QStringLiteral("link tesmo://authorize?client_id=demo&x=%E4");
    QTest::newRow("no link") << QStringList{} << QStringLiteral("show");
    // Longer than the running instance once took: the later launch then became
    // a second instance beside it.
    const QString longLink =
        QStringLiteral("tesmo://authorize?client_id=demo&state=") + QString(40000, u'a');
    QTest::newRow("40,000-character link")
        << QStringList{longLink} << QStringLiteral("link ") + longLink;
}

void TestProgram::secondLaunchHandsOverAndExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, received);

    QProcess second;
    second.start(QStringLiteral(TESMO_PROGRAM), arguments);
    QVERIFY(second.waitForStarted());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_VERIFY(traced().contains(received));
    QCOMPARE(m_first->state(), QProcess::Running);
    QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
}

// The installed program writes nothing of its own and never ends by itself,
// whatever test or bench switches its environment holds.
void TestProgram::programHasNoTestSwitches()
{
    m_first = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"TESMO_TRACE_LINKS", "TESMO_BENCH_EXIT_AFTER_FIRST_FRAME"})
        env.insert(QString::fromLatin1(name), QStringLiteral("1"));
    m_first->setProcessEnvironment(env);
    m_first->start(QStringLiteral(TESMO_PROGRAM), {QStringLiteral("tesmo://authorize?launch=1")});
    QVERIFY(m_first->waitForStarted());
    QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
    QTest::qWait(1000);
    QCOMPARE(m_first->state(), QProcess::Running);
    QCOMPARE(m_first->readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_e2e_program.moc"
