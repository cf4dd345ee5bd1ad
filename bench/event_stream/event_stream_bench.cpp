// Event-stream benchmark, run by hand:
//   bench_event_stream throughput   parser MB/s and events/s over a realistic
//                                   stream fed in 16 KiB chunks (median of 7)
//   bench_event_stream parser-line  peak RSS after 256 MiB of one data line
//                                   without a newline, fed to the parser
//   bench_event_stream stream-line  the same line from a loopback server to
//                                   MessageEventStream (network buffers included)
// Each mode is meant to run in its own process: peak RSS is per process.

#include "api/api_client.h"
#include "api/event_stream_parser.h"
#include "api/message_event_stream.h"
#include "memory_stores.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tesmo;

namespace {

// 2^28 bytes, an exact multiple of chunkBytes (4096 chunks), so the loops that count up in chunks
// stop at exactly this length.
constexpr qsizetype lineBytes = qsizetype(256) << 20;
constexpr qsizetype chunkBytes = 64 << 10;

// ru_maxrss is a high-water mark, in KiB on Linux. It never falls within a process, so a reading
// taken before a step and one taken after it differ only by what pushed the peak higher.
long peakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Builds `blocks` message events and puts a keep-alive before blocks 0, 10, 20 and so on. In the
// event-stream format a line that starts with a colon is a comment, so the keep-alives give the
// parser work without being messages. The Chinese text puts multi-byte characters in the data.
QByteArray realisticStream(int blocks)
{
    QByteArray out;
    for (int i = 0; i < blocks; ++i) {
        if (i % 10 == 0)
            out += ": keep-alive\n\n";
        out +=
            "event: message\ndata: {\"id\":\"" + QByteArray::number(i) +
            "\",\"title\":\"构建完成 #" + QByteArray::number(i) +
            "\",\"body\":\"流水线 main 的第 " + QByteArray::number(i) +
            " 次构建已通过，用时 3 分 12 秒。All 412 tests passed.\",\"level\":\"success\","
            "\"source_name\":\"CI\",\"created_at\":\"2026-12-16T09:00:00Z\",\"read_at\":null}\n\n";
    }
    return out;
}

// The input is built once, outside the timed part, and each run gets a new parser, so no run
// inherits buffers or state from the one before.
int throughput()
{
    const QByteArray input = realisticStream(100000);
    std::vector<double> seconds;
    qsizetype events = 0;
    for (int run = 0; run < 7; ++run) {
        EventStreamParser parser;
        // Reset for each run, so the printed count and the rate belong to one pass over the input
        // and not to seven.
        events = 0;
        QElapsedTimer timer;
        timer.start();
        // Only the last chunk may be shorter: 40000 bytes would be fed as 16384, 16384 and 7232.
        // The cuts ignore line and character boundaries, as network reads do.
        for (qsizetype at = 0; at < input.size(); at += 16384)
            events += parser
                          .feed(QByteArrayView(input).sliced(
                              at, std::min<qsizetype>(16384, input.size() - at)))
                          .events.size();
        events += parser.finish().events.size();
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    // With seven sorted values, index 7 / 2 = 3 is the fourth smallest, the median.
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("input %.1f MiB, %lld events\n", input.size() / 1048576.0, qlonglong(events));
    std::printf("median %.3f s: %.1f MiB/s, %.0f events/s\n", median,
                input.size() / 1048576.0 / median, events / median);
    return 0;
}

int parserLine()
{
    const QByteArray chunk(chunkBytes, 'a');
    EventStreamParser parser;
    // Opens the data line; every 'a' fed below extends this same line, since no newline follows.
    parser.feed("event: message\ndata: ");
    const long before = peakRssKib();
    bool failed = false;
    // feed() stands left of ||, so it runs for every chunk even after an error has been seen. The
    // other way round, the first error would end the feeding early.
    for (qsizetype fed = 0; fed < lineBytes; fed += chunk.size())
        failed = parser.feed(chunk).error.has_value() || failed;
    failed = parser.finish().error.has_value() || failed;
    std::printf("peak RSS before the line %ld KiB, after %ld KiB (failed: %s)\n", before,
                peakRssKib(), failed ? "yes" : "no");
    return 0;
}

// Server and client share this process and one event loop, so the printed peak covers both ends.
// The lambdas use locals of this function by reference, which holds because app.exec() returns
// before those locals go.
int streamLine(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    qsizetype written = 0;
    const QByteArray chunk(chunkBytes, 'a');
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Connection: close\r\n\r\nevent: message\ndata: ");
        // The socket pointer is copied because it is local to the connection handler; `written`
        // and `chunk` belong to streamLine() and outlive the handler. Each bytesWritten signal
        // calls this again to top up the queue.
        auto pump = [socket, &written, &chunk] {
            // Keep at most 1 MiB queued on the server side.
            while (written < lineBytes && socket->bytesToWrite() < (1 << 20)) {
                socket->write(chunk);
                written += chunk.size();
            }
            // disconnectFromHost() first sends what is still queued, so the tail of the line is
            // not cut off.
            if (written >= lineBytes)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        pump();
    });

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session(store, preferences, Clock::system(), Timers::system(), QStringLiteral("a1"),
                    QStringLiteral("r1"));
    ApiClient client(session, Timers::system(),
                     QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
    MessageEventStream *stream = client.messageEvents(&app);
    QString outcome = QStringLiteral("still open");
    QObject::connect(stream, &MessageEventStream::failed, &app, [&](std::exception_ptr error) {
        // An exception_ptr can only be read by rethrowing it, hence the throw and catch in one
        // place.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            outcome = QString::fromUtf8(e.what());
        }
        app.quit();
    });
    QObject::connect(stream, &MessageEventStream::finished, &app, [&] {
        outcome = QStringLiteral("finished");
        app.quit();
    });
    QElapsedTimer timer;
    timer.start();
    stream->start();
    app.exec();
    // `written` counts the payload handed to the server's socket, without the header, and stays
    // below 256 MiB if the stream ends early.
    std::printf("server wrote %.1f MiB in %.2f s; stream: %s; peak RSS %ld KiB\n",
                written / 1048576.0, timer.nsecsElapsed() / 1e9, qPrintable(outcome), peakRssKib());
    return 0;
}

} // namespace

// Without an argument `mode` is empty and matches no mode, so the usage text and exit code 2
// follow.
int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "throughput")
        return throughput();
    if (mode == "parser-line")
        return parserLine();
    if (mode == "stream-line")
        return streamLine(argc, argv);
    std::fprintf(stderr, "usage: %s throughput|parser-line|stream-line\n", argv[0]);
    return 2;
}
