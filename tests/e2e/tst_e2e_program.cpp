#include "stand_in_tray_host.h"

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
    void backgroundStartFollowsTheTrayHost_data();
    void backgroundStartFollowsTheTrayHost();

private:
    static QStringList visibleWindowsNamed(const QString &title);
    static bool oneVisibleWindowNamed(const QString &title);
    QStringList traced();

    bool startWatcher();
    QStringList trayItems();
    static bool clickInto(const QString &window);

    std::unique_ptr<QProcess> m_first;
    QByteArray m_output;
    std::unique_ptr<QProcess> m_watcher;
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
    const QByteArray test = QTest::currentTestFunction();
    if (test == "programHasNoTestSwitches" || test == "backgroundStartFollowsTheTrayHost")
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
    if (m_watcher) {
        m_watcher->terminate();
        if (!m_watcher->waitForFinished(10000))
            m_watcher->kill();
        m_watcher.reset();
        QVERIFY(QTest::qWaitFor([] { return !tesmo::test::trayWatcherOnTheBus(); }, 10000));
    }
}

bool TestProgram::startWatcher()
{
    m_watcher = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(tesmo::test::trayWatcherVariable), QStringLiteral("1"));
    m_watcher->setProcessEnvironment(env);
    m_watcher->start(QCoreApplication::applicationFilePath(), {});
    return m_watcher->waitForStarted() && QTest::qWaitFor(tesmo::test::trayWatcherOnTheBus, 10000);
}

QStringList TestProgram::trayItems()
{
    return QString::fromUtf8(m_watcher->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

void TestProgram::windowAppearsTitledTesmo()
{
    QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
    QCOMPARE(m_first->state(), QProcess::Running);
    QTRY_COMPARE(traced(), (QStringList{QStringLiteral("link tesmo://authorize?launch=1"),
                                        QStringLiteral("started")}));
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

// Started with the session: hidden in the tray while a tray host shows the
// icon, and a later launch brings the window; without a tray host the window
// shows as at any start, or nothing could reach the program, and goes to the
// tray when a panel comes late, unless the user has taken it up meanwhile.
void TestProgram::backgroundStartFollowsTheTrayHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("tray host") << QStringLiteral("present");
    QTest::newRow("no tray host") << QStringLiteral("absent");
    QTest::newRow("tray host 3 s late") << QStringLiteral("late");
    QTest::newRow("tray host late, window used") << QStringLiteral("late, used");
}

void TestProgram::backgroundStartFollowsTheTrayHost()
{
    QFETCH(QString, host);
    if (host == QStringLiteral("present"))
        QVERIFY(startWatcher());
    m_first = std::make_unique<QProcess>();
    m_first->start(QStringLiteral(TESMO_TRACED_PROGRAM), {QStringLiteral("--background")});
    QVERIFY(m_first->waitForStarted());
    if (host != QStringLiteral("present")) {
        QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
        if (host == QStringLiteral("absent"))
            return;
        if (host == QStringLiteral("late, used"))
            QVERIFY(clickInto(visibleWindowsNamed(QStringLiteral("^Tesmo$")).value(0)));
        QTest::qWait(3000);
        QVERIFY(startWatcher());
        QStringList items;
        QTRY_VERIFY_WITH_TIMEOUT((items += trayItems()).size() == 1, 30000);
        if (host == QStringLiteral("late")) {
            QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("^Tesmo$")).isEmpty(),
                                     10000);
        } else {
            // Time for a hide to have reached the display.
            QTest::qWait(1000);
            QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
        }
        QCOMPARE(m_first->state(), QProcess::Running);
        return;
    }

    // Up once its icon is: the window is made only when first shown, so its
    // root view ("started") comes with the second launch below.
    QStringList items;
    QTRY_VERIFY_WITH_TIMEOUT((items += trayItems()).size() == 1, 30000);
    // A window shown at start-up would be mapped by now.
    QTest::qWait(1000);
    QVERIFY(visibleWindowsNamed(QStringLiteral("^Tesmo$")).isEmpty());
    QCOMPARE(m_first->state(), QProcess::Running);
    QVERIFY(!traced().contains(QStringLiteral("started")));

    QProcess second;
    second.start(QStringLiteral(TESMO_PROGRAM), {});
    QVERIFY(second.waitForStarted());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY(traced().contains(QStringLiteral("show")));
    QVERIFY(oneVisibleWindowNamed(QStringLiteral("^Tesmo$")));
    QTRY_VERIFY(traced().contains(QStringLiteral("started")));
}

// A click of the first button inside the window, as a person would.
bool TestProgram::clickInto(const QString &window)
{
    if (window.isEmpty())
        return false;
    QProcess click;
    click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                            window, QStringLiteral("40"), QStringLiteral("40"),
                                            QStringLiteral("click"), QStringLiteral("1")});
    return click.waitForFinished(5000) && click.exitCode() == 0;
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(tesmo::test::trayWatcherVariable))
        return tesmo::test::serveTrayWatcher(argc, argv);
    QCoreApplication app(argc, argv);
    TestProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_program.moc"
