/*
 * Exercises SingleInstance across real processes: the test program starts itself again as the
 * second launch and reads the outcome from that launch's exit status. main() picks the role by an
 * environment variable, and launch() passes the link, the activation token and the quiet flag to
 * the child. The test process holds the other end of the socket, as a SingleInstance or as a plain
 * QLocalServer that misbehaves, and answers from its own event loop while it waits. Where the
 * bytes themselves matter, a test writes the wire format by hand through a QLocalSocket. init()
 * gives each run a fresh folder, so no test meets another's socket.
 */
#include "host/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tesmo;

namespace {

// The test program doubles as the second launch: with this variable set it
// claims the named socket with its argument and reports the outcome.
constexpr char clientVariable[] = "TESMO_TEST_SINGLE_INSTANCE_CLIENT";
// One argument holds at most 128 KiB on Linux: a longer link comes in a file.
constexpr char linkFileVariable[] = "TESMO_TEST_SINGLE_INSTANCE_LINK_FILE";
// 65,536 bytes, half the system's bound: the 40,000-byte link still travels as an argument, while
// those around 1 MiB go through the file.
constexpr qsizetype longestArgument = 64 * 1024;
// Set: the second launch asks nothing when it has no link (a start in the tray).
constexpr char quietVariable[] = "TESMO_TEST_SINGLE_INSTANCE_QUIET";

using Outcome = SingleInstance::Outcome;

// The second launch's exit status for each outcome.
int statusOf(Outcome outcome)
{
    // Starting at 20 keeps an outcome apart from the 0 of an ordinary exit and from the 1 that
    // runClient() returns when it cannot read the link file.
    return 20 + static_cast<int>(outcome);
}

int runClient(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(qEnvironmentVariable(clientVariable));
    // The argument arrives in the local encoding, the file in UTF-8 as launch() writes it. When
    // both are there, the file's text replaces the argument.
    QString link = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (qEnvironmentVariableIsSet(linkFileVariable)) {
        QFile file(qEnvironmentVariable(linkFileVariable));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        link = QString::fromUtf8(file.readAll());
    }
    return statusOf(instance.claim(link, qEnvironmentVariableIsSet(quietVariable)
                                             ? SingleInstance::Request::Nothing
                                             : SingleInstance::Request::Show));
}

// A message as the second launch writes it.
QByteArray message(const QByteArray &link, const QByteArray &token)
{
    // Each field is a 32-bit big-endian length and then that many bytes, the link first. An empty
    // field still takes its four zero bytes: no link and a 7-byte token give 4 + 0 + 4 + 7 = 15
    // bytes.
    QByteArray bytes;
    for (const QByteArray &field : {link, token}) {
        char length[4];
        qToBigEndian(static_cast<quint32>(field.size()), length);
        bytes.append(length, sizeof length);
        bytes.append(field);
    }
    return bytes;
}

// A link of exactly the given number of UTF-8 bytes, with a few that are not ASCII.
QString linkOfBytes(qsizetype bytes)
{
    // The fixed start is 51 bytes, the last three of them one character. For 40,000 bytes, 39,949
    // letters are appended, which makes 39,998 characters. The number asked for must be at least
    // 51.
    QByteArray link =
        QByteArrayLiteral("tesmo://authorize?client_id=demo&state=%E7&name=\xe7\x8a\xb6");
    link.append(bytes - link.size(), 'a');
    return QString::fromUtf8(link);
}

// Leaves a socket file with nobody listening, as a crashed instance does.
bool leaveStaleSocket(const QString &path)
{
    // Plain socket calls are used because QLocalServer deletes its socket file when it closes; a
    // bare bind() followed by close() leaves the file behind.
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
    void launchInTheTrayLeavesTheRunningOneAlone_data();
    void launchInTheTrayLeavesTheRunningOneAlone();
    void linkPastTheCapIsRefusedByTheLauncher_data();
    void linkPastTheCapIsRefusedByTheLauncher();
    void unacknowledgedLaunchLeavesTheSocket_data();
    void unacknowledgedLaunchLeavesTheSocket();
    void receiverDropsFramePastTheCap_data();
    void receiverDropsFramePastTheCap();
    void slowWriterIsAcknowledgedOnceWhole();
    void staleSocketIsTakenOver();
    void socketIsPrivateToTheUser();

private:
    // Runs a second launch; its exit status (see statusOf).
    int launch(const QString &link, const QString &activationToken = {}, bool quiet = false);

    // Replaced by init() before each run; the old folder is deleted with whatever socket or link
    // file is in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_name;
};

void TestSingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A full path, so that the tests can look at the socket file itself.
    m_name = m_dir->filePath(QStringLiteral("tesmo-test"));
}

// A result of 20 or more is the child's outcome. Negative results mean that the run itself failed:
// -1 not started, -2 not finished within 20 seconds, -3 crashed, -4 the link file could not be
// written.
int TestSingleInstance::launch(const QString &link, const QString &activationToken, bool quiet)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(clientVariable), m_name);
    env.remove(QString::fromLatin1(quietVariable));
    if (quiet)
        env.insert(QString::fromLatin1(quietVariable), QStringLiteral("1"));
    // The child inherits this environment, and a token from the desktop that started the tests
    // would otherwise be forwarded as if the test had sent it.
    env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    if (!activationToken.isEmpty())
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
    QStringList arguments;
    if (link.toUtf8().size() > longestArgument) {
        // The file object ends with this block, before the child starts, so its buffered bytes are
        // written out by the time the child reads them.
        QFile file(m_dir->filePath(QStringLiteral("link")));
        if (!file.open(QIODevice::WriteOnly) || file.write(link.toUtf8()) < 0)
            return -4;
        env.insert(QString::fromLatin1(linkFileVariable), file.fileName());
    } else if (!link.isEmpty()) {
        arguments << link;
    }
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForStarted())
        return -1;
    // The running instance answers from this event loop.
    QSignalSpy finished(&process, &QProcess::finished);
    // The spy's wait turns the event loop. QProcess::waitForFinished() would block it, and the
    // running instance could not answer the child.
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
    // Far past what fitted before: the running instance dropped it and the
    // later launch took over its socket.
    QTest::newRow("40,000-character link") << linkOfBytes(40000) << QStringLiteral("token-3");
    QTest::newRow("link of exactly 1 MiB of UTF-8")
        << linkOfBytes(SingleInstance::maxLinkBytes) << QString();
}

void TestSingleInstance::secondLaunchForwards()
{
    QFETCH(QString, link);
    QFETCH(QString, activationToken);
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QStringLiteral("tesmo://authorize?first")),
             SingleInstance::Outcome::Primary);
    // One list for three signals records their order, which separate spies cannot show. The link
    // the primary claimed with must not turn up in it.
    QStringList events;
    connect(&primary, &SingleInstance::activationToken, this,
            [&](const QString &token) { events << QStringLiteral("token ") + token; });
    connect(&primary, &SingleInstance::linkReceived, this,
            [&](const QString &text) { events << QStringLiteral("link ") + text; });
    connect(&primary, &SingleInstance::showRequested, this,
            [&] { events << QStringLiteral("show"); });
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QSignalSpy shows(&primary, &SingleInstance::showRequested);

    QCOMPARE(launch(link, activationToken), statusOf(Outcome::Forwarded));
    // The child's exit tells that it was acknowledged, not that the signal has been emitted here,
    // so the test waits for it.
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

void TestSingleInstance::launchInTheTrayLeavesTheRunningOneAlone_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("no link: nothing") << QString() << QStringList{};
    QTest::newRow("a link still goes")
        << QStringLiteral("tesmo://authorize?client_id=demo")
        << QStringList{QStringLiteral("link tesmo://authorize?client_id=demo")};
}

// A second start in the tray finds the program running and leaves it as it
// is: no window comes forward, and the running one goes on listening.
void TestSingleInstance::launchInTheTrayLeavesTheRunningOneAlone()
{
    QFETCH(QString, link);
    QFETCH(QStringList, events);
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), Outcome::Primary);
    QStringList seen;
    connect(&primary, &SingleInstance::linkReceived, this,
            [&](const QString &text) { seen << QStringLiteral("link ") + text; });
    connect(&primary, &SingleInstance::showRequested, this,
            [&] { seen << QStringLiteral("show"); });

    // Even with nothing to send, the quiet launch reports Forwarded: another instance is running,
    // so this one has to end.
    QCOMPARE(launch(link, QStringLiteral("token-1"), true), statusOf(Outcome::Forwarded));
    QCOMPARE(launch(QString()), statusOf(Outcome::Forwarded));
    // The plain launch after it comes forward: what the quiet one sent (or
    // did not) was taken in full before.
    QTRY_VERIFY(seen.contains(QStringLiteral("show")));
    QCOMPARE(seen, events + QStringList{QStringLiteral("show")});
}

// The second row has 349,525 characters of three bytes after a 24-byte start: 1,048,599 bytes
// against a cap of 1,048,576, though it is only 349,549 characters long.
void TestSingleInstance::linkPastTheCapIsRefusedByTheLauncher_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("one byte past 1 MiB") << linkOfBytes(SingleInstance::maxLinkBytes + 1);
    // Fewer characters than the cap, more bytes.
    QTest::newRow("past 1 MiB in UTF-8 only")
        << QStringLiteral("tesmo://authorize?state=") +
               QString(SingleInstance::maxLinkBytes / 3, QChar(0x72B6));
}

void TestSingleInstance::linkPastTheCapIsRefusedByTheLauncher()
{
    QFETCH(QString, link);
    // The running instance, as a listener that counts who comes.
    QLocalServer running;
    QVERIFY(running.listen(m_name));
    QSignalSpy connections(&running, &QLocalServer::newConnection);

    QCOMPARE(launch(link), statusOf(Outcome::Refused));
    // New connections are announced through the event loop, so what is pending is handled before
    // zero is taken for an answer. Zero shows that the size is checked before connecting.
    QCoreApplication::processEvents();
    QCOMPARE(connections.size(), 0);
    QVERIFY(!running.hasPendingConnections());
    QVERIFY(running.isListening());
}

void TestSingleInstance::unacknowledgedLaunchLeavesTheSocket_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("closes at once") << QByteArray() << true;
    QTest::newRow("never answers") << QByteArray() << false;
    QTest::newRow("answers something else") << QByteArrayLiteral("\x02") << true;
}

void TestSingleInstance::unacknowledgedLaunchLeavesTheSocket()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closes);
    // A running instance of another version, or one that is stuck.
    QLocalServer running;
    QVERIFY(running.listen(m_name));
    connect(&running, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket *peer = running.nextPendingConnection()) {
            // An empty answer puts nothing on the wire, which serves the row that closes at once
            // and the one that stays silent. In the silent row the launcher has to give up by
            // itself.
            peer->write(answer);
            peer->flush();
            if (closes)
                peer->disconnectFromServer();
        }
    });

    // A listener that took the connection is alive, so the launcher reports Unanswered and must
    // not become the primary in its place.
    QCOMPARE(launch(QStringLiteral("tesmo://authorize?client_id=demo")),
             statusOf(Outcome::Unanswered));
    QVERIFY(running.isListening());
    QVERIFY(QFileInfo::exists(m_name));
    // A further client must still reach this same listener; had the launcher replaced the socket
    // file, its connection would not arrive here.
    QSignalSpy connections(&running, &QLocalServer::newConnection);
    QLocalSocket later;
    later.connectToServer(m_name);
    QVERIFY(later.waitForConnected(1000));
    QTRY_COMPARE(connections.size(), 1);
}

void TestSingleInstance::receiverDropsFramePastTheCap_data()
{
    QTest::addColumn<QByteArray>("bytes");
    char pastTheCap[4];
    qToBigEndian(static_cast<quint32>(SingleInstance::maxLinkBytes + 1), pastTheCap);
    const QByteArray link = QByteArrayLiteral("tesmo://authorize?client_id=demo");
    QTest::newRow("link") << QByteArray(pastTheCap, 4) + link;
    // chopped(4) takes off the empty token's length, and an oversized one takes its place: the cap
    // has to hold for the second field after a valid first one.
    QTest::newRow("token after a whole link")
        << message(link, {}).chopped(4) + QByteArray(pastTheCap, 4) + "token";
    // Four 0xff bytes are 4,294,967,295 unsigned but -1 signed, so a length read as signed would
    // pass for a small one.
    QTest::newRow("largest length there is") << QByteArray(4, '\xff') + link;
}

void TestSingleInstance::receiverDropsFramePastTheCap()
{
    QFETCH(QByteArray, bytes);
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), Outcome::Primary);
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QSignalSpy tokens(&primary, &SingleInstance::activationToken);
    QSignalSpy shows(&primary, &SingleInstance::showRequested);

    QLocalSocket sender;
    sender.connectToServer(m_name);
    QVERIFY(sender.waitForConnected(1000));
    QSignalSpy closed(&sender, &QLocalSocket::disconnected);
    sender.write(bytes);
    // The bytes the length promises are not sent, so a receiver that waited for them would keep
    // the connection open and fail here.
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(sender.readAll(), QByteArray());
    QCOMPARE(links.size() + tokens.size() + shows.size(), 0);
}

void TestSingleInstance::slowWriterIsAcknowledgedOnceWhole()
{
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), Outcome::Primary);
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QSignalSpy tokens(&primary, &SingleInstance::activationToken);
    const QString link = QStringLiteral("tesmo://authorize?client_id=demo&state=\u72B6");
    const QByteArray bytes = message(link.toUtf8(), QByteArrayLiteral("token-4"));

    QLocalSocket sender;
    sender.connectToServer(m_name);
    QVERIFY(sender.waitForConnected(1000));
    // Three bytes at a time splits the lengths and the link's characters too.
    for (qsizetype at = 0; at < bytes.size(); at += 3) {
        sender.write(bytes.mid(at, 3));
        // This pushes the piece out, and the wait after it lets the receiver read it before the
        // next one comes; otherwise the pieces would merge.
        QVERIFY(sender.waitForBytesWritten(1000));
        QTest::qWait(10);
        // Until the last piece is sent nothing may be acknowledged or announced, or a sender could
        // leave after half a message.
        if (at + 3 < bytes.size()) {
            QCOMPARE(sender.bytesAvailable(), 0);
            QCOMPARE(links.size() + tokens.size(), 0);
        }
    }
    QTRY_COMPARE(links.size(), 1);
    QCOMPARE(links.constFirst().constFirst().toString(), link);
    QCOMPARE(tokens.size(), 1);
    QCOMPARE(tokens.constFirst().constFirst().toString(), QStringLiteral("token-4"));
    // The acknowledgement is the single byte 0x01; any other answer, such as the 0x02 used above,
    // does not count as one.
    QTRY_COMPARE(sender.bytesAvailable(), 1);
    QCOMPARE(sender.readAll(), QByteArrayLiteral("\x01"));
}

void TestSingleInstance::staleSocketIsTakenOver()
{
    // The file exists but nobody listens on it. claim() has to tell this from a live instance, and
    // the later launch must then reach the new owner.
    QVERIFY(leaveStaleSocket(m_name));
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), SingleInstance::Outcome::Primary);
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QCOMPARE(launch(QStringLiteral("tesmo://authorize?after-crash")), statusOf(Outcome::Forwarded));
    QTRY_COMPARE(links.size(), 1);
}

void TestSingleInstance::socketIsPrivateToTheUser()
{
    SingleInstance primary(m_name);
    QCOMPARE(primary.claim(QString()), SingleInstance::Outcome::Primary);
    const QFileInfo socket(m_name);
    QVERIFY(socket.exists());
    QCOMPARE(socket.ownerId(), ::getuid());
    // Group and others must have no bit set; the owner's bits are masked out and may be anything.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(socket.permissions() & others, QFileDevice::Permissions{});
}

int main(int argc, char **argv)
{
    // Decided before an application object exists, because runClient() creates its own and a
    // process can have one at a time.
    if (qEnvironmentVariableIsSet(clientVariable))
        return runClient(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
