#include "single_instance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tesmo;

namespace {

// The test program doubles as the second launch: with this variable set it
// claims the named socket with its argument and reports the outcome.
constexpr char clientVariable[] = "TESMO_TEST_SINGLE_INSTANCE_CLIENT";

int runClient(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(qEnvironmentVariable(clientVariable));
    const QString link = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    switch (instance.claim(link)) {
    case SingleInstance::Outcome::Forwarded:
        return 0;
    case SingleInstance::Outcome::Primary:
        return 10;
    case SingleInstance::Outcome::Alone:
        return 11;
    }
    return 12;
}

// Leaves a socket file with nobody listening, as a crashed instance does.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    std::memcpy(address.sun_path, name.constData(), name.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void secondLaunchForwards_data();
    void secondLaunchForwards();
    void staleSocketIsTakenOver();
    void socketIsPrivateToTheUser();

private:
    // Runs a second launch; its exit status (0: forwarded).
    int launch(const QString &link, const QString &activationToken = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_name;
};

void TestSingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_name = m_dir->filePath(QStringLiteral("tesmo-test"));
}

int TestSingleInstance::launch(const QString &link, const QString &activationToken)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(clientVariable), m_name);
    env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    if (!activationToken.isEmpty())
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(),
                  link.isEmpty() ? QStringList{} : QStringList{link});
    if (!process.waitForStarted())
        return -1;
    // The running instance answers from this event loop.
    QSignalSpy finished(&process, &QProcess::finished);
    if (!finished.wait(20000))
        return -2;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}

void TestSingleInstance::secondLaunchForwards_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("activationToken");
    QTest::newRow("link") << QStringLiteral("tesmo://authorize?client_id=demo&state=%E7%8A%B6")
                          << QString();
    QTest::newRow("no link: come forward") << QString() << QString();
    QTest::newRow("link with the desktop's activation token")
        << QStringLiteral("tesmo://authorize?client_id=demo") << QStringLiteral("token-1_a");
    QTest::newRow("come forward with a token") << QString() << QStringLiteral("token-2");
}

void TestSingleInstance::secondLaunchForwards()
{
    QFETCH(QString, link);
    QFETCH(QString, activationToken);
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QStringLiteral("tesmo://authorize?first")),
             SingleInstance::Outcome::Primary);
    QStringList events;
    connect(&primary, &SingleInstance::activationToken, this,
            [&](const QString &token) { events << QStringLiteral("token ") + token; });
    connect(&primary, &SingleInstance::linkReceived, this,
            [&](const QString &text) { events << QStringLiteral("link ") + text; });
    connect(&primary, &SingleInstance::showRequested, this,
            [&] { events << QStringLiteral("show"); });
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QSignalSpy shows(&primary, &SingleInstance::showRequested);

    QCOMPARE(launch(link, activationToken), 0);
    QTRY_COMPARE(links.size() + shows.size(), 1);
    // The token must be in place before the window is raised for the request.
    QStringList expected;
    if (!activationToken.isEmpty())
        expected << QStringLiteral("token ") + activationToken;
    expected << (link.isEmpty() ? QStringLiteral("show") : QStringLiteral("link ") + link);
    QCOMPARE(events, expected);
    if (link.isEmpty()) {
        QCOMPARE(shows.size(), 1);
    } else {
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.constFirst().constFirst().toString(), link);
    }
}

void TestSingleInstance::staleSocketIsTakenOver()
{
    QVERIFY(leaveStaleSocket(m_name));
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), SingleInstance::Outcome::Primary);
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QCOMPARE(launch(QStringLiteral("tesmo://authorize?after-crash")), 0);
    QTRY_COMPARE(links.size(), 1);
}

void TestSingleInstance::socketIsPrivateToTheUser()
{
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), SingleInstance::Outcome::Primary);
    const QFileInfo socket(m_name);
    QVERIFY(socket.exists());
    QCOMPARE(socket.ownerId(), ::getuid());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(socket.permissions() & others, QFileDevice::Permissions{});
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(clientVariable))
        return runClient(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
