// The program under hostile requests over loopback: each is answered with its
// status and closed within its time-out, and an ordinary request made while
// it lasts is still answered.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Short time-outs so the slow rows end quickly; the linger after an answer
// that ends a connection is at most the idle time-out.
const QStringList limits{QStringLiteral("--header-timeout"), QStringLiteral("1"),
                         QStringLiteral("--body-timeout"),   QStringLiteral("1"),
                         QStringLiteral("--idle-timeout"),   QStringLiteral("2")};

// One running tesmo-service on an ephemeral loopback port.
class Program
{
public:
    // Starts the program and blocks until it has printed a line, has ended, or 20 seconds have
    // passed. A port of 0 afterwards means that no address was found in the output, so callers
    // check it before connecting.
    explicit Program(const QStringList &extra = {}, int fileLimit = 0)
    {
        // The modifier runs in the child between fork and exec, so the limit binds the program and
        // not the test. Soft and hard limit are equal, which leaves no room to raise the soft one.
        if (fileLimit > 0)
            m_process.setChildProcessModifier([fileLimit] {
                const rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
                setrlimit(RLIMIT_NOFILE, &limit);
            });
        // Errors go straight to the test's own stderr, and stdout stays readable for the banner.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number is known only from the banner.
        m_process.start(QStringLiteral(TESMO_SERVICE_PROGRAM),
                        QStringList{QStringLiteral("serve"), QStringLiteral("--listen"),
                                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                                    QStringLiteral(":memory:")} +
                            limits + extra);
        QByteArray banner;
        (void)QTest::qWaitFor(
            [&] {
                banner += m_process.readAllStandardOutput();
                return banner.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            20000);
        const auto match = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"))
                               .match(QString::fromUtf8(banner));
        port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }

    ~Program()
    {
        // A polite stop first; the kill comes only after five seconds without an exit.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // User and system CPU time of the program so far, in clock ticks.
    qint64 cpuTicks() const
    {
        // Linux only, since the figures come from /proc. The result is -1 when the file cannot be
        // opened.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // The second field is the program's name in parentheses and may itself hold spaces, so
        // splitting starts after the last ')'. Index 0 is then field 3, and indexes 11 and 12 are
        // fields 14 and 15, user and system time.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }

    quint16 port = 0;

private:
    QProcess m_process;
};

// A raw client connection that records what comes back and when it ends.
class Client
{
public:
    // The handlers are connected before connecting, so a refusal is recorded too. The constructor
    // itself reports no failure: a caller who cares checks the socket's state.
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { ended = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [this] {
            // The peer closing the connection is reported as an error as well, possibly with bytes
            // still unread. They are taken first so that an answer sent just before the close
            // still counts.
            received += socket.readAll();
            ended = true;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }

    // The pattern is anchored, so this is the status of the first answer, or 0 when nothing that
    // looks like one came back.
    int status() const
    {
        const auto match = QRegularExpression(QStringLiteral("^HTTP/1\\.1 (\\d{3}) "))
                               .match(QString::fromLatin1(received));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    // Counts status lines in all the received bytes, so a second answer on the same connection
    // shows up.
    int answers() const { return int(received.count("HTTP/1.1 ")); }

    QTcpSocket socket;
    QByteArray received;
    bool ended = false;
};

// An ordinary request on its own connection; its status, or 0.
int ordinaryRequest(quint16 port)
{
    // The request asks for the connection to be closed, and that close is what the wait looks for.
    // Waiting runs the event loop, so a trickle timer of the caller keeps firing meanwhile.
    Client client(port);
    client.socket.write("GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    (void)QTest::qWaitFor([&] { return client.ended; }, 15000);
    return client.status();
}

// Gives count lines "X-Filler-0: vv...", each with its own CRLF. The blank line that ends a header
// is left to the caller.
QByteArray headerLines(int count, int valueSize)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(valueSize, 'v') + "\r\n";
    return lines;
}

// What an attacker sends: bytes at once, then bytes one at a time.
struct Attack
{
    QByteArray upfront;
    // Sent by a timer, one byte every 20 ms.
    QByteArray trickle;
};

} // namespace

Q_DECLARE_METATYPE(Attack)

class ServiceHostileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One program serves all rows; tests that need other limits start their own.
    void initTestCase()
    {
        m_program = std::make_unique<Program>();
        QVERIFY(m_program->port != 0);
    }

    void cleanupTestCase() { m_program.reset(); }

    void hostileRequest_data()
    {
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<int>("status"); // 0: closed without an answer
        QTest::addColumn<int>("withinMs");

        // A complete request used as body bytes. If the program took it for a request of its own,
        // a second answer would follow and the count in hostileRequest would be 2.
        const QByteArray smuggled = "GET /api/v1/me HTTP/1.1\r\nHost: x\r\n\r\n";
        // Host, 99 fillers and Content-Length make 1 + 99 + 1 = 101 lines.
        QTest::newRow("101 header lines, a request smuggled in the body")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\n" + headerLines(99, 4) +
                          "Content-Length: " + QByteArray::number(smuggled.size()) + "\r\n\r\n" +
                          smuggled,
                      {}}
            << 431 << 1000;
        // "0\r\n\r\n" is exactly 5 bytes, so both ways of framing end at the same place. The pair
        // of headers must be refused even when they agree.
        QTest::newRow("Content-Length and Transfer-Encoding together")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                          smuggled,
                      {}}
            << 400 << 1000;
        // By the first length the body is empty and the rest is a new request; by the second the
        // rest is the body.
        QTest::newRow("two different Content-Lengths")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                      "Content-Length: " +
                          QByteArray::number(smuggled.size()) + "\r\n\r\n" + smuggled,
                      {}}
            << 400 << 1000;
        QTest::newRow("a transfer coding other than chunked")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                      "gzip\r\n\r\n" +
                          smuggled,
                      {}}
            << 400 << 1000;
        QTest::newRow("100,000 header lines (5 MB)")
            << Attack{"GET /api/v1/me HTTP/1.1\r\n" + headerLines(100000, 30) + "\r\n", {}} << 431
            << 2000;
        QTest::newRow("a 16 MB header value")
            << Attack{"GET /api/v1/me HTTP/1.1\r\nX-Big: " + QByteArray(16 << 20, 'b') + "\r\n\r\n",
                      {}}
            << 431 << 2000;
        // 17 values of 1024 bytes make 17,408 bytes in only 17 lines, so it is the size that is
        // refused here, not the number of lines.
        QTest::newRow("17 KiB of header")
            << Attack{"GET /api/v1/me HTTP/1.1\r\n" + headerLines(17, 1024) + "\r\n", {}} << 431
            << 1000;
        // Only 1 MiB of the announced 1 GiB is ever sent. Waiting for the rest would end in a 408
        // instead of the 413.
        QTest::newRow("Content-Length of 1 GiB, the body on its way")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: "
                      "1073741824\r\n\r\n" +
                          QByteArray(1 << 20, '{'),
                      {}}
            << 413 << 1000;
        QByteArray chunks;
        // The chunk size is hexadecimal: 400 is 1024 bytes. 80 chunks carry 81,920 bytes, past
        // 65,536, and no final "0" chunk follows, so the refusal has to come in mid-body.
        for (int i = 0; i < 80; ++i)
            chunks += "400\r\n" + QByteArray(1024, 'c') + "\r\n";
        QTest::newRow("a chunked body past 64 KiB")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n" +
                          chunks,
                      {}}
            << 413 << 1000;
        // About 1,765 bytes at 20 ms each would take some 35 seconds. Bytes keep arriving, so a
        // time-out that started again at each byte would not fire; the 1 second has to cover the
        // whole header.
        QTest::newRow("a header one byte at a time")
            << Attack{{}, "GET /api/v1/me HTTP/1.1\r\n" + headerLines(50, 20)} << 408 << 3000;
        QTest::newRow("a half-sent header")
            << Attack{"GET /api/v1/me HTTP/1.1\r\nHost: x\r\n", {}} << 408 << 3000;
        QTest::newRow("a half-sent body")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{",
                      {}}
            << 408 << 3000;
        // 5000 bytes at 20 ms each would take 100 seconds, against a body time-out of 1 second.
        QTest::newRow("a body one byte at a time")
            << Attack{"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
                      QByteArray(5000, ' ')}
            << 408 << 3000;
        // Nothing is sent, so the 2-second idle time-out ends the connection without an answer.
        QTest::newRow("an idle connection") << Attack{} << 0 << 4000;
        QTest::newRow("Connection: close")
            << Attack{"GET /api/v1/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {}} << 401
            << 1000;
        QTest::newRow("a malformed request line")
            << Attack{"GET /api/v1/me NOT-HTTP\r\n\r\n", {}} << 400 << 1000;
    }

    // Sends the row's bytes, makes an ordinary request while that connection is open, then checks
    // how the row's connection ended.
    void hostileRequest()
    {
        QFETCH(Attack, attack);
        QFETCH(int, status);
        QFETCH(int, withinMs);

        Client attacker(m_program->port);
        QVERIFY(attacker.socket.state() == QAbstractSocket::ConnectedState);
        attacker.socket.write(attack.upfront);
        qsizetype next = 0;
        QTimer trickle;
        // Stops at the end of the bytes or once the connection has ended, so nothing is written to
        // a closed socket.
        QObject::connect(&trickle, &QTimer::timeout, &attacker.socket, [&] {
            if (next < attack.trickle.size() && !attacker.ended)
                attacker.socket.write(attack.trickle.mid(next++, 1));
        });
        trickle.start(20);

        // Gives the row's bytes time to reach the program before the ordinary request.
        QTest::qWait(100);
        // 401 is the normal answer without a token: the program read the request and got as far as
        // the access check.
        QCOMPARE(ordinaryRequest(m_program->port), 401);

        // One second of slack on top of the row's limit; a failure prints the first 200 bytes
        // received.
        QVERIFY2(QTest::qWaitFor([&] { return attacker.ended; }, withinMs + 1000),
                 attacker.received.left(200).constData());
        QCOMPARE(attacker.status(), status);
        QCOMPARE(attacker.answers(), status == 0 ? 0 : 1);
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        Client client(m_program->port);
        // Three requests in one write: no token gives 401, an array instead of an object gives
        // 400, an unknown path gives 404. Only the last asks for the close, so the end of the
        // connection means that all three are done.
        client.socket.write("GET /api/v1/me HTTP/1.1\r\nHost: x\r\n\r\n"
                            "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                            "\r\n[]"
                            "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return client.ended; }, 5000));
        static const QRegularExpression statusLine(QStringLiteral("HTTP/1\\.1 (\\d{3}) "));
        QStringList statuses;
        for (auto it = statusLine.globalMatch(QString::fromLatin1(client.received)); it.hasNext();)
            statuses << it.next().captured(1);
        QCOMPARE(statuses, (QStringList{QStringLiteral("401"), QStringLiteral("400"),
                                        QStringLiteral("404")}));
    }

    void outOfFileHandlesDoesNotSpin()
    {
        // UBSan's vptr check reads memory through a pipe of its own, which a
        // process out of file handles cannot open: every virtual call then
        // reports a bad object. The plain build runs this.
        if (qEnvironmentVariableIsSet("TESMO_SANITIZERS"))
            QSKIP("out of file handles, the sanitizers' own checks fail");
        // More idle connections than the 256 open files allowed, yet not so
        // many that the kernel's queue (50) turns any away.
        Program program({}, 256);
        QVERIFY(program.port != 0);
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // At least 280 - 256 = 24 connections find no free handle and stay in the kernel's queue.
        // connectToHost returns at once; the connections are made while the event loop runs in
        // qWait, and the vector keeps them open.
        for (int i = 0; i < 280; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, program.port);
        }
        // Measured before the idle time-out (2 s) frees any of them.
        QTest::qWait(400);
        const qint64 before = program.cpuTicks();
        QTest::qWait(1000);
        const qint64 spent = program.cpuTicks() - before;
        // A spinning accept loop burns the whole second (about 100 ticks).
        QVERIFY2(spent < 50, qPrintable(QString::number(spent)));
        // The idle ones are dropped in time, and the service is back.
        QCOMPARE(ordinaryRequest(program.port), 401);
    }

    void connectionCapHoldsNewcomersUntilRoom()
    {
        // With 25 idle clients against a cap of 20, the ordinary request has to wait as well. It
        // gets its turn when the 2-second idle time-out frees places, well within its own 15
        // seconds.
        Program program({QStringLiteral("--max-connections"), QStringLiteral("20")});
        QVERIFY(program.port != 0);
        std::vector<std::unique_ptr<Client>> idle;
        // The kernel completes a connection before the program accepts it, so clients over the cap
        // still connect.
        for (int i = 0; i < 25; ++i)
            idle.push_back(std::make_unique<Client>(program.port));
        QCOMPARE(ordinaryRequest(program.port), 401);
    }

private:
    std::unique_ptr<Program> m_program;
};

// Sockets, timers and QProcess need an event loop but no display.
QTEST_GUILESS_MAIN(ServiceHostileTest)
#include "tst_service_hostile.moc"
