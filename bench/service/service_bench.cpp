// tesmo-service-bench [--streams N] [--messages M] [--in-flight K]
// Sends M messages through /api/v1/notify and reads them on N event streams
// of one user; reports send->event latency percentiles and events per second.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Bench
{
    int streams = 50;
    int messages = 2000;
    int inFlight = 4;
    quint16 port = 0;
    QString account;
    QString key;
    QString accessToken;

    QElapsedTimer clock;
    std::vector<qint64> sentAt;
    std::vector<qint64> latencies;
    qint64 firstSend = -1;
    qint64 lastEvent = 0;
    int sent = 0;
    int answered = 0;
    int failures = 0;
};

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
    reply->deleteLater();
    return reply->readAll();
}

} // namespace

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
    parser.addOptions({streams, messages, inFlight});
    parser.process(app);

    Bench b;
    b.streams = std::max(1, parser.value(streams).toInt());
    b.messages = std::max(1, parser.value(messages).toInt());
    b.inFlight = std::max(1, parser.value(inFlight).toInt());

    QProcess service;
    service.setProgram(QStringLiteral(TESMO_SERVICE_PATH));
    service.setArguments({QStringLiteral("--demo"), QStringLiteral("--fast-hash"),
                          QStringLiteral("--database"), QStringLiteral(":memory:"),
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start();
    QByteArray banner;
    while (!banner.contains("listening on") && service.waitForReadyRead(10000))
        banner += service.readAllStandardOutput();
    const auto port = QRegularExpression(QStringLiteral("listening on http://[^:]+:(\\d+)"))
                          .match(QString::fromUtf8(banner));
    const auto account = QRegularExpression(QStringLiteral("account number (\\d+)"))
                             .match(QString::fromUtf8(banner));
    const auto key =
        QRegularExpression(QStringLiteral("sending key: (\\S+)")).match(QString::fromUtf8(banner));
    if (!port.hasMatch() || !account.hasMatch() || !key.hasMatch()) {
        std::fprintf(stderr, "service did not start: %s\n", banner.constData());
        return 1;
    }
    b.port = quint16(port.captured(1).toUInt());
    b.account = account.captured(1);
    b.key = key.captured(1);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(b.port);

    QNetworkAccessManager network;
    const QJsonObject login =
        QJsonDocument::fromJson(
            post(network, base + QStringLiteral("/api/v1/auth/login"),
                 {{QStringLiteral("login"), QStringLiteral("demo@tesmo.local")},
                  {QStringLiteral("password"), QStringLiteral("demo-password")}}))
            .object();
    b.accessToken = login.value(QStringLiteral("data"))
                        .toObject()
                        .value(QStringLiteral("access_token"))
                        .toString();

    // Raw sockets: the network manager would queue more than six per host.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> buffers(size_t(b.streams));
    std::vector<bool> headRead(size_t(b.streams), false);
    int connected = 0;
    const int expectedEvents = b.streams * b.messages;
    int events = 0;
    b.sentAt.assign(size_t(b.messages), -1);
    b.clock.start();
    for (int i = 0; i < b.streams; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::readyRead, [&, s, i] {
            QByteArray &buffer = buffers[size_t(i)];
            buffer += s->readAll();
            if (!headRead[size_t(i)]) {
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
            while ((newline = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(newline);
                buffer.remove(0, newline + 1);
                if (!line.startsWith("data: "))
                    continue;
                const QJsonObject record = QJsonDocument::fromJson(line.mid(6)).object();
                const int seq =
                    record.value(QStringLiteral("title")).toString().section(u'#', 1).toInt();
                if (seq >= 0 && seq < b.messages && b.sentAt[size_t(seq)] >= 0) {
                    const qint64 now = b.clock.nsecsElapsed();
                    b.latencies.push_back(now - b.sentAt[size_t(seq)]);
                    b.lastEvent = now;
                }
                ++events;
            }
        });
        s->connectToHost(QHostAddress::LocalHost, b.port);
        QObject::connect(s, &QTcpSocket::connected, [&, s] {
            s->write("GET /api/v1/messages/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Accept: text/event-stream\r\nAuthorization: Bearer " +
                     b.accessToken.toUtf8() + "\r\n\r\n");
        });
        sockets.push_back(std::move(socket));
    }
    while (connected < b.streams && b.clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (connected < b.streams) {
        std::fprintf(stderr, "only %d of %d streams opened\n", connected, b.streams);
        return 1;
    }

    std::function<void()> sendNext = [&] {
        if (b.sent >= b.messages)
            return;
        const int seq = b.sent++;
        QNetworkRequest request{QUrl(base + QStringLiteral("/api/v1/notify"))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + b.key.toUtf8());
        const QJsonObject body{{QStringLiteral("account"), b.account},
                               {QStringLiteral("title"), QStringLiteral("bench #%1").arg(seq)},
                               {QStringLiteral("body"), QStringLiteral("payload")},
                               {QStringLiteral("level"), QStringLiteral("info")}};
        b.sentAt[size_t(seq)] = b.clock.nsecsElapsed();
        if (b.firstSend < 0)
            b.firstSend = b.sentAt[size_t(seq)];
        QNetworkReply *reply =
            network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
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
    while ((events < expectedEvents || b.answered < b.messages) && guard.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    std::sort(b.latencies.begin(), b.latencies.end());
    auto percentile = [&](double p) {
        if (b.latencies.empty())
            return 0.0;
        const size_t index =
            std::min(b.latencies.size() - 1, size_t(p * double(b.latencies.size())));
        return double(b.latencies[index]) / 1e6;
    };
    const double seconds = double(b.lastEvent - b.firstSend) / 1e9;
    QTextStream out(stdout);
    out << "streams " << b.streams << ", messages " << b.messages << ", in flight " << b.inFlight
        << "\n"
        << "events received " << events << " of " << expectedEvents << ", notify failures "
        << b.failures << "\n"
        << "send->event latency p50 " << QString::number(percentile(0.50), 'f', 2) << " ms, p99 "
        << QString::number(percentile(0.99), 'f', 2) << " ms, max "
        << QString::number(percentile(1.0), 'f', 2) << " ms\n"
        << "events per second " << QString::number(seconds > 0 ? events / seconds : 0, 'f', 0)
        << " (messages per second "
        << QString::number(seconds > 0 ? b.messages / seconds : 0, 'f', 0) << ")" << Qt::endl;

    sockets.clear();
    service.terminate();
    service.waitForFinished(5000);
    return events == expectedEvents && b.failures == 0 ? 0 : 1;
}
