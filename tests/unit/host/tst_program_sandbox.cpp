#include "host/program_sandbox.h"

#include <QDir>
#include <QTest>

using namespace tesmo;

// What the program's sandbox lets through, read from the environment it
// starts in. That the kernel holds to it is shown end to end.
class TestProgramSandbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proxiesNamePorts_data();
    void proxiesNamePorts();
    void reachesItsServiceAndProxies_data();
    void reachesItsServiceAndProxies();
    void leavesTheHomeFolderClosed();
};

namespace {

QProcessEnvironment environment(const QStringList &assignments)
{
    QProcessEnvironment env;
    for (const QString &assignment : assignments)
        env.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    return env;
}

} // namespace

void TestProgramSandbox::proxiesNamePorts_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<QList<quint16>>("ports");
    QTest::newRow("none") << QStringList{} << QList<quint16>{};
    QTest::newRow("http proxy") << QStringList{"http_proxy=http://proxy.example:3128"}
                                << QList<quint16>{3128};
    QTest::newRow("upper case, no scheme")
        << QStringList{"HTTPS_PROXY=proxy.example:8080"} << QList<quint16>{8080};
    QTest::newRow("scheme's default")
        << QStringList{"https_proxy=https://proxy.example"} << QList<quint16>{443};
    QTest::newRow("socks") << QStringList{"all_proxy=socks5h://127.0.0.1"} << QList<quint16>{1080};
    QTest::newRow("with a user") << QStringList{"http_proxy=http://me:secret@proxy.example:81/"}
                                 << QList<quint16>{81};
    QTest::newRow("one port, named twice")
        << QStringList{"http_proxy=proxy.example:3128", "HTTP_PROXY=http://proxy.example:3128"}
        << QList<quint16>{3128};
    QTest::newRow("empty") << QStringList{"http_proxy="} << QList<quint16>{};
    QTest::newRow("not an address") << QStringList{"http_proxy=::::"} << QList<quint16>{};
    QTest::newRow("port out of range")
        << QStringList{"http_proxy=proxy.example:70000"} << QList<quint16>{};
}

void TestProgramSandbox::proxiesNamePorts()
{
    QFETCH(QStringList, assignments);
    QFETCH(QList<quint16>, ports);
    QCOMPARE(proxyPorts(environment(assignments)), ports);
}

void TestProgramSandbox::reachesItsServiceAndProxies_data()
{
    QTest::addColumn<QUrl>("service");
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<QList<quint16>>("ports");
    QTest::newRow("loopback service")
        << QUrl("http://127.0.0.1:8787") << QStringList{} << QList<quint16>{8787};
    QTest::newRow("https service")
        << QUrl("https://tesmo.example") << QStringList{} << QList<quint16>{443};
    QTest::newRow("and a proxy") << QUrl("https://tesmo.example")
                                 << QStringList{"https_proxy=proxy.example:3128"}
                                 << QList<quint16>{443, 3128};
    QTest::newRow("a proxy on the same port")
        << QUrl("https://tesmo.example") << QStringList{"https_proxy=https://proxy.example"}
        << QList<quint16>{443};
}

void TestProgramSandbox::reachesItsServiceAndProxies()
{
    QFETCH(QUrl, service);
    QFETCH(QStringList, assignments);
    QFETCH(QList<quint16>, ports);
    QCOMPARE(programSandboxRules(service, environment(assignments)).tcpPorts, ports);
}

// Paths the environment names are read-only, but none may open the home
// folder whole: only what display and text need of it, and the program's own.
void TestProgramSandbox::leavesTheHomeFolderClosed()
{
    const QString home = QDir::homePath();
    // A runtime folder set to the home folder itself.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home));
    const SandboxRules rules =
        programSandboxRules(QUrl("http://127.0.0.1:8787"),
                            environment({QStringLiteral("XDG_DATA_DIRS=/:/usr/share:") + home,
                                         QStringLiteral("QT_PLUGIN_PATH=") + QFileInfo(home).path(),
                                         QStringLiteral("QML2_IMPORT_PATH=relative/qml")}));
    qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY(rules.readOnly.contains(QStringLiteral("/usr/share")));
    for (const QStringList *paths : {&rules.readOnly, &rules.readWrite, &rules.devices}) {
        for (const QString &path : *paths) {
            const QString clean = QDir::cleanPath(path);
            QVERIFY2(QDir::isAbsolutePath(clean), qPrintable(path));
            QVERIFY2(clean != QDir::cleanPath(home) && !home.startsWith(clean + u'/') &&
                         clean != QLatin1String("/"),
                     qPrintable(path));
        }
    }
}

QTEST_GUILESS_MAIN(TestProgramSandbox)
#include "tst_program_sandbox.moc"
