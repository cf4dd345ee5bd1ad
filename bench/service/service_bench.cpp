// tesmo-service-bench [--streams N [--accounts]] [--messages M] [--in-flight K] [--logins L]
//                     [--instances I --database postgresql://…]
// Sends M messages through /api/v1/notify and reads them on N event streams
// of one user; reports send->event latency percentiles and events per second.
// With several instances on one PostgreSQL database, streams and sends are
// spread over the instances in turn. With --logins, the service hashes
// passwords at full cost and L sign-ins stay in flight while it is measured.
// With --accounts, every stream is an account's own: one is read, the others
// stay open and idle, so the figure is the cost of an event at N streams.
// tesmo-service-bench --large-body BYTES
// Sends one request that declares BYTES of body and keeps sending; reports
// the answer, when it came, and the service's peak resident memory.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Settings, the service's coordinates and the measurements of one run. The socket, reply and
// sign-in handlers all change it from the one event loop, so it needs no lock. LoginLoop keeps a
// reference to it, so it has to outlive those objects.
struct Bench
{
    int streams = 50;
    int messages = 2000;
    int inFlight = 4;
    int logins = 0;
    std::vector<quint16> ports;
    QString account;
    QString key;
    QString accessToken;

    // The common time base: sentAt, latencies, firstSend and lastEvent are all nanoseconds taken
    // from this clock, so they can be subtracted from one another.
    QElapsedTimer clock;
    // Indexed by the sequence number carried in the message title; -1 until that message is sent.
    std::vector<qint64> sentAt;
    // One entry per timed event, not per message: a message read on 50 streams adds 50.
    std::vector<qint64> latencies;
    qint64 firstSend = -1;
    qint64 lastEvent = 0;
    int sent = 0;
    // Counts every finished request, the failed ones included, so that waiting for all answers
    // also ends when some were refused.
    int answered = 0;
    int failures = 0;
    int loginsDone = 0;
    int loginFailures = 0;
};

// One sign-in after another on fresh connections, until told to stop.
class LoginLoop : public QObject
{
public:
    // Wires the whole cycle: connected sends the request, readyRead collects the answer,
    // disconnected counts it and starts the next. The request asks for "Connection: close", so the
    // service closing the connection marks the end of the answer and no length has to be parsed.
    LoginLoop(quint16 port, Bench &bench) : m_port(port), m_bench(bench)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] {
            const QByteArray body =
                QJsonDocument(QJsonObject{
                                  {QStringLiteral("login"), QStringLiteral("demo@tesmo.local")},
                                  {QStringLiteral("password"), QStringLiteral("demo-password")},
                              })
                    .toJson(QJsonDocument::Compact);
            m_socket.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nConnection: close\r\n"
                           "Content-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body);
        });
        connect(&m_socket, &QTcpSocket::readyRead, this,
                [this] { m_answer += m_socket.readAll(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
            // An exchange that ends after stop() is neither counted nor followed by another.
            if (m_stopped)
                return;
            // Refused sign-ins are counted here too; loginFailures tells how many of them there
            // were. Only the first refusal is printed, to keep a long run readable.
            ++m_bench.loginsDone;
            if (!m_answer.startsWith("HTTP/1.1 200")) {
                if (m_bench.loginFailures++ == 0)
                    std::fprintf(stderr, "first refused sign-in: %s\n",
                                 m_answer.left(m_answer.indexOf('\r')).constData());
            }
            // Queued, because start() aborts and reconnects the very socket whose signal is being
            // handled. This way the socket has finished its disconnect first.
            QMetaObject::invokeMethod(this, &LoginLoop::start, Qt::QueuedConnection);
        });
    }

    void start()
    {
        if (m_stopped)
            return;
        m_answer.clear();
        // Brings the socket back to the unconnected state, which connectToHost() needs.
        m_socket.abort();
        m_socket.connectToHost(QHostAddress::LocalHost, m_port);
    }
    void stop() { m_stopped = true; }

private:
    quint16 m_port;
    Bench &m_bench;
    QTcpSocket m_socket;
    QByteArray m_answer;
    bool m_stopped = false;
};

// Looks synchronous but runs the event loop until the reply is finished. The status is not
// examined: the caller gets the body of an error answer as well and has to look for the fields it
// needs.
QByteArray post(QNetworkAccessManager &network, const QString &url, const QJsonObject &body,
                const QString &bearer = {})
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // deleteLater() only takes effect once control is back in an event loop, so the reply can
    // still be read on the next line.
    reply->deleteLater();
    return reply->readAll();
}

// Reads the high-water mark of another process, the service, from /proc. That works only while the
// process is still there; otherwise the result is -1.
qint64 peakRssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Blocking, outside the event loop: idle streams must not cost the bench's
// own loop anything either.
int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Applies to every later read on this socket: a read that gets nothing for 10 seconds fails,
    // which ends readUntil() instead of hanging the bench. On success the caller owns the
    // descriptor and has to close it.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `until` is seen or the peer closes; the bytes read.
QByteArray readUntil(int fd, const QByteArray &until)
{
    QByteArray answer;
    char buffer[4096];
    // The whole answer is searched each time, so a marker split over two reads is still found. An
    // empty `until` means reading until the peer closes.
    while (until.isEmpty() || !answer.contains(until)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // 0 is the peer closing, a negative value an error or the timeout. Either way the caller
        // gets what had arrived and must check it.
        if (got <= 0)
            break;
        answer.append(buffer, got);
    }
    return answer;
}

// N accounts of their own, each with one open stream nobody reads.
std::vector<int> openIdleStreams(quint16 port, int count)
{
    // For each account: register, take the access token from the answer, then open a stream with
    // it on a second connection. The first failure ends the loop, so a result shorter than `count`
    // is the sign of trouble. The caller closes the returned descriptors.
    std::vector<int> streams;
    for (int i = 0; i < count; ++i) {
        const QByteArray body =
            QJsonDocument(
                QJsonObject{
                    {QStringLiteral("email"), QStringLiteral("idle-%1@bench.local").arg(i)},
                    {QStringLiteral("password"), QStringLiteral("idle-password-%1").arg(i)},
                })
                .toJson(QJsonDocument::Compact);
        const int fd = connectTo(port);
        if (fd < 0)
            break;
        // "Connection: close" is what allows the answer to be read up to the end of the connection
        // below.
        const QByteArray request = "POST /api/v1/auth/register HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: application/json\r\nConnection: close\r\n"
                                   "Content-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        [[maybe_unused]] ssize_t put = ::write(fd, request.constData(), request.size());
        const QByteArray answer = readUntil(fd, {});
        ::close(fd);
        // Skips the head up to and including the blank line, four bytes. If the rest is not JSON
        // with data.access_token, the token is empty, and the check below reports it.
        const QString token = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                                  .object()
                                  .value(QStringLiteral("data"))
                                  .toObject()
                                  .value(QStringLiteral("access_token"))
                                  .toString();
        const int stream = connectTo(port);
        if (token.isEmpty() || stream < 0) {
            std::fprintf(stderr, "idle account %d: %s\n", i, answer.left(200).constData());
            break;
        }
        const QByteArray open = "GET /api/v1/messages/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Accept: text/event-stream\r\nAuthorization: Bearer " +
                                token.toUtf8() + "\r\n\r\n";
        put = ::write(stream, open.constData(), open.size());
        // Waits for the service's first comment on the stream, so a stream counts as open only
        // when the service has begun to serve it. Nothing is read from it after that.
        if (!readUntil(stream, ": connected\n\n").startsWith("HTTP/1.1 200")) {
            ::close(stream);
            break;
        }
        streams.push_back(stream);
    }
    return streams;
}

// Measures how the service deals with a body of a declared size. Returns 1 only if it cannot
// connect; any answer, even none, is a result to print and gives 0.
int largeBody(quint16 port, qint64 pid, qint64 bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return 1;
    QElapsedTimer clock;
    clock.start();
    socket.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(bytes) + "\r\n\r\n");
    const QByteArray chunk(1 << 20, ' ');
    qint64 sent = 0;
    QByteArray answer;
    qint64 answeredAfter = -1;
    bool closed = false;
    // Answer bytes are gathered as they come, but the time is kept for the first of them only.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        answer += socket.readAll();
        if (answeredAfter < 0)
            answeredAfter = clock.elapsed();
    });
    // An error counts as closed too, because a connection that is reset while the body is still
    // being sent must also end the loop.
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    // Runs until the connection closes, the body is out and an answer has begun, or two minutes
    // have passed. An early answer alone does not stop the sending.
    while (!closed && clock.elapsed() < 120000) {
        // Tops up only while less than 4 MiB is waiting, so the bench does not hold the whole body
        // in its own memory. The last piece may be short: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        if (sent < bytes && socket.bytesToWrite() < 4 * chunk.size()) {
            const qint64 n = std::min<qint64>(chunk.size(), bytes - sent);
            socket.write(chunk.constData(), n);
            sent += n;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (sent >= bytes && socket.bytesToWrite() == 0 && answeredAfter >= 0)
            break;
    }
    // Bytes still in the socket's buffer are subtracted, leaving those handed to the system. A
    // time of -1 means that no answer came. The peak is read here because the caller stops the
    // service right after this function returns.
    QTextStream(stdout) << "declared " << bytes << " bytes, sent " << sent - socket.bytesToWrite()
                        << "; answer \"" << answer.left(answer.indexOf('\r')) << "\" after "
                        << answeredAfter << " ms; service peak RSS " << peakRssKiB(pid) / 1024
                        << " MiB" << Qt::endl;
    return 0;
}

} // namespace

// The order of the steps carries the measurement: raise the file limit, start the services, sign
// in, open all streams, let the sign-ins build up, and only then send. The exit code is 0 only if
// every expected event came and no notify request failed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption streams({QStringLiteral("streams")}, QStringLiteral("Open streams."),
                                     QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption messages({QStringLiteral("messages")},
                                      QStringLiteral("Messages sent."), QStringLiteral("M"),
                                      QStringLiteral("2000"));
    const QCommandLineOption inFlight({QStringLiteral("in-flight")},
                                      QStringLiteral("Concurrent notify requests."),
                                      QStringLiteral("K"), QStringLiteral("4"));
    const QCommandLineOption instances({QStringLiteral("instances")},
                                       QStringLiteral("Service instances on one database."),
                                       QStringLiteral("I"), QStringLiteral("1"));
    const QCommandLineOption database({QStringLiteral("database")},
                                      QStringLiteral("Database (PostgreSQL for several)."),
                                      QStringLiteral("URL"), QStringLiteral(":memory:"));
    const QCommandLineOption large({QStringLiteral("large-body")},
                                   QStringLiteral("Send one request of this many bytes."),
                                   QStringLiteral("BYTES"));
    const QCommandLineOption logins({QStringLiteral("logins")},
                                    QStringLiteral("Sign-ins kept in flight (full-cost hashing)."),
                                    QStringLiteral("L"), QStringLiteral("0"));
    const QCommandLineOption accounts(
        {QStringLiteral("accounts")},
        QStringLiteral("Each stream an account's own; one is read, the others stay idle."));
    parser.addOptions({streams, messages, inFlight, logins, instances, database, large, accounts});
    parser.process(app);

    Bench b;
    // toInt() gives 0 for text that is not a number; the lower bounds turn that into the smallest
    // run that makes sense.
    b.streams = std::max(1, parser.value(streams).toInt());
    b.messages = std::max(1, parser.value(messages).toInt());
    b.inFlight = std::max(1, parser.value(inFlight).toInt());
    b.logins = std::max(0, parser.value(logins).toInt());
    const int instanceCount = std::max(1, parser.value(instances).toInt());
    // Before the service starts, which inherits it.
    rlimit files{};
    // Each stream costs a descriptor here and one in the service. A process may raise its soft
    // limit up to the hard one without special rights.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    std::vector<std::unique_ptr<QProcess>> services;
    QString banner;
    for (int i = 0; i < instanceCount; ++i) {
        auto service = std::make_unique<QProcess>();
        // TESMO_SERVICE names another build of the program, to compare.
        service->setProgram(
            qEnvironmentVariable("TESMO_SERVICE", QStringLiteral(TESMO_SERVICE_PATH)));
        // Only the first seeds the demo: each --demo start issues a new key.
        QStringList arguments{QStringLiteral("--database"),
                              parser.value(database),
                              QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--max-connections"),
                              QString::number(b.streams + b.logins + b.inFlight + 100)};
        // Cheap hashing unless sign-ins are part of the load, since their cost is then what should
        // weigh on the service.
        if (b.logins == 0)
            arguments << QStringLiteral("--fast-hash");
        if (i == 0)
            arguments << QStringLiteral("--demo");
        service->setArguments(arguments);
        // Errors go straight to the terminal, so only standard output is left to be searched for
        // the port.
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service->start();
        QByteArray output;
        // Output may come in pieces, so it is gathered until the line with the address is there.
        // The loop also ends when the service exits or stays silent for 10 seconds; the missing
        // port then reports it.
        while (!output.contains("listening on") && service->waitForReadyRead(10000))
            output += service->readAllStandardOutput();
        const auto port = QRegularExpression(QStringLiteral("listening on http://[^:]+:(\\d+)"))
                              .match(QString::fromUtf8(output));
        if (!port.hasMatch()) {
            std::fprintf(stderr, "service did not start: %s\n", output.constData());
            return 1;
        }
        b.ports.push_back(quint16(port.captured(1).toUInt()));
        // Only the first instance runs with --demo, so only its output can hold the account number
        // and the sending key.
        if (i == 0)
            banner = QString::fromUtf8(output);
        services.push_back(std::move(service));
    }
    // This mode needs just a running service, so it branches off before the demo account is looked
    // up.
    if (parser.isSet(large)) {
        const int result = largeBody(b.ports.front(), services.front()->processId(),
                                     parser.value(large).toLongLong());
        services.front()->terminate();
        services.front()->waitForFinished(5000);
        return result;
    }

    const auto account = QRegularExpression(QStringLiteral("account number (\\d+)")).match(banner);
    const auto key = QRegularExpression(QStringLiteral("sending key: (\\S+)")).match(banner);
    if (!account.hasMatch() || !key.hasMatch()) {
        std::fprintf(stderr, "no demo account: %s\n", qPrintable(banner));
        return 1;
    }
    b.account = account.captured(1);
    b.key = key.captured(1);
    // Spreads by turns: with three instances, i = 0, 1, 2, 3 gives ports 0, 1, 2, 0.
    auto base = [&](int i) {
        return QStringLiteral("http://127.0.0.1:%1").arg(b.ports[size_t(i) % b.ports.size()]);
    };

    QNetworkAccessManager network;
    const QJsonObject login =
        QJsonDocument::fromJson(
            post(network, base(0) + QStringLiteral("/api/v1/auth/login"),
                 {{QStringLiteral("login"), QStringLiteral("demo@tesmo.local")},
                  {QStringLiteral("password"), QStringLiteral("demo-password")}}))
            .object();
    b.accessToken = login.value(QStringLiteral("data"))
                        .toObject()
                        .value(QStringLiteral("access_token"))
                        .toString();

    std::vector<int> idleStreams;
    // Kept for the report, because --accounts lowers b.streams to the single stream that is read.
    int openStreams = b.streams;
    if (parser.isSet(accounts)) {
        QElapsedTimer opening;
        opening.start();
        idleStreams = openIdleStreams(b.ports.front(), b.streams - 1);
        if (int(idleStreams.size()) < b.streams - 1) {
            std::fprintf(stderr, "only %zu idle streams opened\n", idleStreams.size());
            return 1;
        }
        std::fprintf(stderr, "%zu idle streams of their own accounts opened in %lld ms\n",
                     idleStreams.size(), qint64(opening.elapsed()));
        // From here on b.streams means the streams that are read. The expected number of events is
        // derived from it, and the idle accounts receive none of the messages.
        b.streams = 1;
    }

    // Raw sockets: the network manager would queue more than six per host.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // One buffer and one flag per stream, sized before any handler exists, so the references that
    // handlers take into them stay valid.
    std::vector<QByteArray> buffers(size_t(b.streams));
    std::vector<bool> headRead(size_t(b.streams), false);
    int connected = 0;
    // Every stream belongs to the same user and gets every message: 50 streams and 2000 messages
    // make 100000 events.
    const int expectedEvents = b.streams * b.messages;
    int events = 0;
    b.sentAt.assign(size_t(b.messages), -1);
    b.clock.start();
    for (int i = 0; i < b.streams; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        // `s` and `i` are copied because they change with each turn of the loop; the rest is
        // captured by reference from main().
        QObject::connect(s, &QTcpSocket::readyRead, [&, s, i] {
            QByteArray &buffer = buffers[size_t(i)];
            buffer += s->readAll();
            if (!headRead[size_t(i)]) {
                // Until the service's first comment has arrived the data is kept and nothing is
                // counted; the HTTP head may come in several pieces.
                const qsizetype end = buffer.indexOf(": connected\n\n");
                if (end < 0)
                    return;
                if (!buffer.startsWith("HTTP/1.1 200")) {
                    std::fprintf(stderr, "stream refused: %s\n", buffer.constData());
                    std::exit(1);
                }
                headRead[size_t(i)] = true;
                ++connected;
                buffer.remove(0, end + 14);
            }
            qsizetype newline;
            // Takes complete lines only. What follows the last newline stays in the buffer until
            // the next readyRead brings the rest.
            while ((newline = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(newline);
                buffer.remove(0, newline + 1);
                if (!line.startsWith("data: "))
                    continue;
                const QJsonObject record = QJsonDocument::fromJson(line.mid(6)).object();
                // The title carries the sequence number: "bench #17" gives the section after '#',
                // "17", and so 17.
                const int seq =
                    record.value(QStringLiteral("title")).toString().section(u'#', 1).toInt();
                // Guards the index into sentAt and leaves out numbers that have not been sent,
                // which have no start time.
                if (seq >= 0 && seq < b.messages && b.sentAt[size_t(seq)] >= 0) {
                    // Taken after the line is parsed, so the bench's own JSON parsing is part of
                    // the latency.
                    const qint64 now = b.clock.nsecsElapsed();
                    b.latencies.push_back(now - b.sentAt[size_t(seq)]);
                    b.lastEvent = now;
                }
                // Counts every data line, timed or not; the run is complete when this reaches
                // expectedEvents.
                ++events;
            }
        });
        s->connectToHost(QHostAddress::LocalHost, b.ports[size_t(i) % b.ports.size()]);
        QObject::connect(s, &QTcpSocket::connected, [&, s] {
            s->write("GET /api/v1/messages/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Accept: text/event-stream\r\nAuthorization: Bearer " +
                     b.accessToken.toUtf8() + "\r\n\r\n");
        });
        sockets.push_back(std::move(socket));
    }
    // No message may be sent before all streams are open, or a late stream would miss events and
    // the run could not complete.
    while (connected < b.streams && b.clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (connected < b.streams) {
        std::fprintf(stderr, "only %d of %d streams opened\n", connected, b.streams);
        return 1;
    }

    std::vector<std::unique_ptr<LoginLoop>> loginLoops;
    for (int i = 0; i < b.logins; ++i) {
        loginLoops.push_back(std::make_unique<LoginLoop>(b.ports[size_t(i) % b.ports.size()], b));
        loginLoops.back()->start();
    }
    // Let the sign-ins fill the service's queue before the first send.
    if (b.logins > 0) {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Sign-ins answered while the queue was filling are subtracted later, so the rate covers only
    // the measured time.
    const int loginsBefore = b.loginsDone;

    // Sends one message, and its reply sends the next. Each initial call thus starts a chain, and
    // the number in flight stays at b.inFlight until the messages run out. It is a std::function
    // because the reply handler has to call it by name; it must live until the last reply.
    std::function<void()> sendNext = [&] {
        if (b.sent >= b.messages)
            return;
        const int seq = b.sent++;
        QNetworkRequest request{QUrl(base(seq) + QStringLiteral("/api/v1/notify"))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + b.key.toUtf8());
        const QJsonObject body{{QStringLiteral("account"), b.account},
                               {QStringLiteral("title"), QStringLiteral("bench #%1").arg(seq)},
                               {QStringLiteral("body"), QStringLiteral("payload")},
                               {QStringLiteral("level"), QStringLiteral("info")}};
        // Stamped before post(), so time a request spends queued in the network manager counts as
        // latency.
        b.sentAt[size_t(seq)] = b.clock.nsecsElapsed();
        if (b.firstSend < 0)
            b.firstSend = b.sentAt[size_t(seq)];
        QNetworkReply *reply =
            network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            // A request that never got an answer has no status and reads as 0, so it counts as a
            // failure too. Failed messages are not sent again.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201)
                ++b.failures;
            ++b.answered;
            reply->deleteLater();
            sendNext();
        });
    };
    for (int i = 0; i < b.inFlight; ++i)
        sendNext();

    QElapsedTimer guard;
    guard.start();
    // Waits for both, since an event can reach a stream before the reply to its own notify request
    // does. If an event never comes, the guard ends the run after five minutes and the report
    // shows the gap.
    while ((events < expectedEvents || b.answered < b.messages) && guard.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    const int loginsDuring = b.loginsDone - loginsBefore;
    for (auto &loop : loginLoops)
        loop->stop();

    std::sort(b.latencies.begin(), b.latencies.end());
    // Works on the sorted latencies and turns nanoseconds into milliseconds. The index is p * n
    // cut to an integer: 2000 values and p = 0.5 give index 1000. For p = 1.0 it would be 2000,
    // one past the end, so it is capped at 1999, the maximum.
    auto percentile = [&](double p) {
        if (b.latencies.empty())
            return 0.0;
        const size_t index =
            std::min(b.latencies.size() - 1, size_t(p * double(b.latencies.size())));
        return double(b.latencies[index]) / 1e6;
    };
    // From the first send to the last timed event. If no event came, lastEvent is still 0 and this
    // is not positive, which the report prints as rates of 0.
    const double seconds = double(b.lastEvent - b.firstSend) / 1e9;
    QTextStream out(stdout);
    // Events per second counts each delivery, messages per second each message once: 2000 messages
    // on 50 streams in 10 s are 10000 and 200.
    out << "instances " << instanceCount << ", streams " << openStreams
        << (idleStreams.empty() ? "" : " (one read, the others idle accounts)") << ", messages "
        << b.messages << ", in flight " << b.inFlight << ", sign-ins in flight " << b.logins << "\n"
        << "events received " << events << " of " << expectedEvents << ", notify failures "
        << b.failures << "\n"
        << "send->event latency p50 " << QString::number(percentile(0.50), 'f', 2) << " ms, p99 "
        << QString::number(percentile(0.99), 'f', 2) << " ms, max "
        << QString::number(percentile(1.0), 'f', 2) << " ms\n"
        << "events per second " << QString::number(seconds > 0 ? events / seconds : 0, 'f', 0)
        << " (messages per second "
        << QString::number(seconds > 0 ? b.messages / seconds : 0, 'f', 0) << ")\n";
    // The answered count covers the measured time only, while the refused count covers the whole
    // run, including the half second of settling.
    if (b.logins > 0)
        out << "sign-ins answered while measured " << loginsDuring << " ("
            << QString::number(seconds > 0 ? loginsDuring / seconds : 0, 'f', 1)
            << " per second), refused " << b.loginFailures << "\n";
    // Stopping the services can take up to 5 seconds each; the figures are out before that.
    out.flush();

    // The sockets were declared before the buffers their handlers write to and would otherwise be
    // destroyed after them.
    sockets.clear();
    for (const int fd : idleStreams)
        ::close(fd);
    loginLoops.clear();
    for (auto &service : services) {
        // Asks the service to stop and gives it 5 seconds; a QProcess destroyed while its program
        // still runs kills it.
        service->terminate();
        service->waitForFinished(5000);
    }
    return events == expectedEvents && b.failures == 0 ? 0 : 1;
}
