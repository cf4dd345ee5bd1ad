#include "service_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

namespace tesmo::service::testing {

QString HttpResponse::errorMessage() const
{
    // A body without an error object gives an empty string, since a missing JSON value converts to
    // an empty default.
    return json.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}

QJsonObject HttpResponse::data() const
{
    return json.value(QStringLiteral("data")).toObject();
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    // The first match wins, and an absent header looks the same as an empty one.
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}

EventReader::EventReader(QNetworkReply *reply, QObject *parent) : QObject(parent), m_reply(reply)
{
    connect(reply, &QNetworkReply::readyRead, this, &EventReader::read);
}

EventReader::~EventReader()
{
    // The network manager owns its replies and may have deleted this one already; the QPointer is
    // then null. Otherwise the stream may still be open and has to be aborted.
    if (m_reply) {
        m_reply->abort();
        m_reply->deleteLater();
    }
}

int EventReader::waitForStatus()
{
    (void)QTest::qWaitFor([&] {
        // The status is valid as soon as the headers are in, so this need not wait for a stream to
        // end. A timeout is not reported separately: the status is then still unset and reads as
        // 0.
        return !m_reply || m_reply->isFinished() ||
               m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    });
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

bool EventReader::waitForEvents(int count)
{
    // The count covers events since the stream was opened, not new ones since the last call.
    return QTest::qWaitFor([&] { return events.size() >= count; }, 10000);
}

bool EventReader::waitForEnd()
{
    return QTest::qWaitFor([&] { return !m_reply || m_reply->isFinished(); }, 10000);
}

void EventReader::read()
{
    const QByteArray chunk = m_reply->readAll();
    raw += chunk;
    m_pending += chunk;
    qsizetype newline;
    // A chunk can end in the middle of a line, so the unfinished rest stays in m_pending. If
    // "data: {" arrives first and "}" with its newline later, the event is added on the second
    // call. Decoding whole lines also keeps split UTF-8 characters intact.
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        // The type is remembered for the data lines that follow and cleared by the blank line
        // ending the event. Each data line becomes an event of its own. Lines with neither prefix
        // are kept in raw alone.
        if (line.startsWith("event: "))
            m_type = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("data: "))
            events.append({m_type, QJsonDocument::fromJson(line.mid(6)).object()});
        else if (line.isEmpty())
            m_type.clear();
    }
}

QString testDatabase()
{
    // Under the PostgreSQL variant of a test, every fixture gets a schema of
    // its own in the server the test run started.
    const QString urlFile = qEnvironmentVariable("TESMO_TEST_POSTGRES");
    if (urlFile.isEmpty())
        return QStringLiteral(":memory:");
    QFile file(urlFile);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no PostgreSQL server for the test: %s", qPrintable(urlFile));
    // The process id separates test programs running side by side, and the serial separates
    // fixtures within one: the first two in process 4242 get t4242_1 and t4242_2.
    static int serial = 0;
    return QString::fromUtf8(file.readAll().trimmed()) +
           QStringLiteral("?schema=t%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

ServiceFixture::ServiceFixture(QString databasePath, int keepaliveSeconds, bool fastPasswordHashing,
                               int hashingWorkers)
    : m_now(std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc()))
{
    ServiceOptions options;
    options.databasePath =
        databasePath == QLatin1String(":memory:") ? testDatabase() : databasePath;
    options.fastPasswordHashing = fastPasswordHashing;
    options.keepaliveSeconds = keepaliveSeconds;
    options.hashingWorkers = hashingWorkers;
    options.clock = [now = m_now] { return *now; };
    m_server = std::make_unique<ServiceServer>(options);
    QString error;
    if (!m_server->open(&error))
        qFatal("cannot open the service database: %s", qPrintable(error));
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        qFatal("cannot listen on loopback");
}

// Members are destroyed in reverse order, so the network manager and its remaining replies go
// before the server.
ServiceFixture::~ServiceFixture() = default;

QUrl ServiceFixture::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

HttpResponse ServiceFixture::send(const QByteArray &method, const QString &path,
                                  const QByteArray &body,
                                  const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url(path));
    for (const auto &pair : headers)
        request.setRawHeader(pair.first, pair.second);
    auto *buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, buffer);
    // The upload reads from the buffer while the request runs, so it must live as long as the
    // reply, which now owns it.
    buffer->setParent(reply);
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        qFatal("no answer to %s %s", method.constData(), qPrintable(path));
    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    response.json = QJsonDocument::fromJson(response.body).object();
    response.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return response;
}

HttpResponse ServiceFixture::json(const QByteArray &method, const QString &path,
                                  const QJsonObject &body, const QString &bearer)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    // Without a bearer no Authorization header is sent at all, which lets a test make an anonymous
    // request.
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
    return send(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

HttpResponse ServiceFixture::get(const QString &path, const QString &bearer)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
    return send("GET", path, {}, headers);
}

EventReader *ServiceFixture::openStream(const QString &bearer)
{
    QNetworkRequest request(url(QStringLiteral("/api/v1/messages/stream")));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    // The reader has no parent, so the caller owns it and closes the stream by deleting it.
    return new EventReader(m_network.get(request));
}

Tokens ServiceFixture::registerUser(const QString &email, const QString &password)
{
    const auto r = json("POST", QStringLiteral("/api/v1/auth/register"),
                        {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    if (r.status != 201)
        qFatal("registration failed: %d %s", r.status, r.body.constData());
    const QJsonObject d = r.data();
    return {d.value(QStringLiteral("access_token")).toString(),
            d.value(QStringLiteral("refresh_token")).toString(),
            d.value(QStringLiteral("account")).toString()};
}

RegisteredApplication ServiceFixture::addApplication(const QStringList &redirectUris,
                                                     const QString &name)
{
    return m_server->registerApplication(name, QStringLiteral("用于测试"), redirectUris);
}

HttpResponse ServiceFixture::notify(const QString &key, const QString &account,
                                    const QString &title, const QString &body, const QString &level)
{
    // The bearer here is the application's sending key, not a user's access token.
    return json("POST", QStringLiteral("/api/v1/notify"),
                {{QStringLiteral("account"), account},
                 {QStringLiteral("title"), title},
                 {QStringLiteral("body"), body},
                 {QStringLiteral("level"), level}},
                key);
}

} // namespace tesmo::service::testing
