// tesmo-service's commands: serve, add applications and users, send a message.
#include "program/service_program.h"

#include "demo/demo_client.h"
#include "demo/demo_seed.h"
#include "http/http_error.h"
#include "program/listen_address.h"
#include "base/service_log.h"
#include "routes/service_server.h"
#include "storage/store_error.h"
#include "program/systemd_notify.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

using namespace tesmo::service;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "tesmo-service: " << message << Qt::endl;
    return 1;
}

QString defaultDatabase()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tesmo.db");
}

const QCommandLineOption databaseOption({QStringLiteral("database")},
                                        QStringLiteral("SQLite database file, :memory:, or a "
                                                       "postgresql:// URL."),
                                        QStringLiteral("PATH"));
const QCommandLineOption
    fastHashOption({QStringLiteral("fast-hash")},
                   QStringLiteral("Use the cheapest Argon2id limits (tests only)."));

// Switches only the build for tests and benchmarks offers.
QList<QCommandLineOption> testingOptions(const ProgramSwitches &switches)
{
    if (switches.offerFastHashing)
        return {fastHashOption};
    return {};
}

bool fastHashing(const QCommandLineParser &parser)
{
    // Only a build that offers --fast-hash knows it, and only some commands
    // define it; isSet() would warn on the others.
    return parser.optionNames().contains(fastHashOption.names().first());
}

// Parses the options of one command; exits with usage on an error.
void parse(QCommandLineParser &parser, const QStringList &arguments, const QString &usage)
{
    parser.setApplicationDescription(usage);
    parser.addHelpOption();
    if (!parser.parse(arguments)) {
        err() << parser.errorText() << "\n\n" << parser.helpText();
        err().flush();
        std::exit(2);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << parser.helpText();
        out().flush();
        std::exit(0);
    }
}

std::optional<int> positiveInt(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

// What one connection may cost; the defaults suit the open internet.
QList<QCommandLineOption> httpLimitOptions()
{
    const HttpLimits defaults;
    auto seconds = [](std::chrono::milliseconds ms) {
        return QString::number(ms.count() / 1000.0);
    };
    return {
        {{QStringLiteral("header-timeout")},
         QStringLiteral("Seconds a client has to send a request's header."),
         QStringLiteral("SECONDS"),
         seconds(defaults.headerTimeout)},
        {{QStringLiteral("body-timeout")},
         QStringLiteral("Seconds a client has to send a request's body."),
         QStringLiteral("SECONDS"),
         seconds(defaults.bodyTimeout)},
        {{QStringLiteral("idle-timeout")},
         QStringLiteral("Seconds an idle connection is kept open."),
         QStringLiteral("SECONDS"),
         seconds(defaults.idleTimeout)},
        {{QStringLiteral("max-connections")},
         QStringLiteral("Open connections, event streams included, beyond which new ones wait."),
         QStringLiteral("NUMBER"),
         QString::number(defaults.maxConnections)},
    };
}

bool readHttpLimits(const QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                    HttpLimits &limits)
{
    std::chrono::milliseconds *times[] = {&limits.headerTimeout, &limits.bodyTimeout,
                                          &limits.idleTimeout};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double value = parser.value(options.at(i)).toDouble(&ok);
        if (!ok || !(value > 0) || value > 86400)
            return false;
        *times[i] = std::chrono::milliseconds(qint64(value * 1000));
    }
    const auto connections = positiveInt(parser.value(options.at(3)));
    if (!connections)
        return false;
    limits.maxConnections = *connections;
    return true;
}

// The database as printed: a URL loses its password.
QString shownDatabase(const QString &path)
{
    QUrl url(path);
    if (url.scheme().startsWith(QLatin1String("postgres")) && !url.password().isEmpty()) {
        url.setPassword(QStringLiteral("***"));
        return url.toString();
    }
    return path;
}

std::unique_ptr<ServiceServer> openServer(const QCommandLineParser &parser, ServiceOptions options)
{
    options.databasePath =
        parser.isSet(databaseOption) ? parser.value(databaseOption) : defaultDatabase();
    options.fastPasswordHashing = fastHashing(parser);
    auto server = std::make_unique<ServiceServer>(options);
    QString error;
    if (!server->open(&error)) {
        fail(QStringLiteral("cannot open %1: %2").arg(shownDatabase(options.databasePath), error));
        return nullptr;
    }
    return server;
}

void printDemo(const DemoCredentials &demo)
{
    out() << "Demo account: " << demo.email << " / password " << demo.password
          << ", account number " << demo.account << "\n"
          << "Demo application: client id " << demo.clientId << ", redirect uri "
          << demo.redirectUri << "\n"
          << "Demo sending key: " << demo.sendingKey << Qt::endl;
}

int serve(const QStringList &arguments, const ProgramSwitches &switches)
{
    QCommandLineParser parser;
    const QCommandLineOption listen(
        {QStringLiteral("listen")},
        QStringLiteral("Address to listen on (default 127.0.0.1:8787)."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8787"));
    const QCommandLineOption accessTtl({QStringLiteral("access-ttl")},
                                       QStringLiteral("Access token lifetime in seconds."),
                                       QStringLiteral("SECONDS"), QStringLiteral("3600"));
    const QCommandLineOption keepalive(
        {QStringLiteral("keepalive")},
        QStringLiteral("Event stream keep-alive interval in seconds."), QStringLiteral("SECONDS"),
        QStringLiteral("15"));
    const QCommandLineOption tlsCert({QStringLiteral("tls-cert")},
                                     QStringLiteral("PEM certificate for HTTPS."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey({QStringLiteral("tls-key")},
                                    QStringLiteral("PEM private key for HTTPS."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption demoOption(
        {QStringLiteral("demo")},
        QStringLiteral("Create (or show again) a demo account, application and messages."));
    const QCommandLineOption logLevel(
        {QStringLiteral("log-level")},
        QStringLiteral("What goes to stderr: error, warning, info (one line per request) or "
                       "debug."),
        QStringLiteral("LEVEL"), QStringLiteral("info"));
    const QList<QCommandLineOption> limitOptions = httpLimitOptions();
    parser.addOptions(
        {listen, accessTtl, keepalive, tlsCert, tlsKey, demoOption, databaseOption, logLevel});
    parser.addOptions(testingOptions(switches));
    parser.addOptions(limitOptions);
    parse(parser, arguments, QStringLiteral("tesmo-service [serve] [options]"));

    if (!servicelog::setLevel(parser.value(logLevel)))
        return fail(QStringLiteral("--log-level takes error, warning, info or debug"));
    // One line an event; the journal adds the time and the program.
    qSetMessagePattern(QStringLiteral("%{if-critical}error: %{endif}%{if-warning}warning: "
                                      "%{endif}%{message}"));

    ServiceOptions options;
    const auto ttl = positiveInt(parser.value(accessTtl));
    const auto alive = positiveInt(parser.value(keepalive));
    if (!ttl || !alive)
        return fail(QStringLiteral("--access-ttl and --keepalive take a positive number"));
    options.accessTtlSeconds = *ttl;
    options.keepaliveSeconds = *alive;
    if (!readHttpLimits(parser, limitOptions, options.http))
        return fail(QStringLiteral("the time-outs take a positive number of seconds and "
                                   "--max-connections a positive number"));

    const QString where = parser.value(listen);
    const std::optional<ListenAddress> address = parseListenAddress(where);
    if (!address)
        return fail(QStringLiteral("--listen takes HOST:PORT, for example 127.0.0.1:8787"));

    auto server = openServer(parser, options);
    if (!server)
        return 1;

    const bool tls = parser.isSet(tlsCert) || parser.isSet(tlsKey);
    if (tls) {
        QFile certFile(parser.value(tlsCert));
        QFile keyFile(parser.value(tlsKey));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--tls-cert and --tls-key must both name readable files"));
        const QSslCertificate cert(&certFile, QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (cert.isNull() || key.isNull())
            return fail(QStringLiteral("cannot read the TLS certificate or key"));
        server->sslSetup(cert, key);
    }

    if (parser.isSet(demoOption)) {
        try {
            printDemo(demo::seed(*server));
        } catch (const HttpError &error) {
            return fail(QStringLiteral("demo set-up failed: %1").arg(error.message()));
        } catch (const StoreUnavailable &) {
            return fail(QStringLiteral("demo set-up failed: the database failed"));
        }
    }

    const quint16 bound = server->listen(address->host, address->port);
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1").arg(where));

    // The demo application lives on its redirect address, next to the service;
    // it is up before the listening line that scripts wait for.
    std::unique_ptr<DemoClient> demoClient;
    if (parser.isSet(demoOption)) {
        QUrl serviceUrl;
        serviceUrl.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
        serviceUrl.setHost(
            address->host.isEqual(QHostAddress::AnyIPv4)   ? QStringLiteral("127.0.0.1")
            : address->host.isEqual(QHostAddress::AnyIPv6) ? QStringLiteral("::1")
                                                           : address->host.toString());
        serviceUrl.setPort(bound);
        const QUrl redirect(demo::redirectUri);
        demoClient = std::make_unique<DemoClient>(serviceUrl, demo::clientId, redirect);
        if (demoClient->listen(QHostAddress(redirect.host()), quint16(redirect.port())) == 0)
            err() << "tesmo-service: the demo application cannot listen on " << redirect.host()
                  << ":" << redirect.port() << Qt::endl;
        else
            out() << "Demo application: http://" << redirect.host() << ":" << redirect.port() << "/"
                  << Qt::endl;
    }
    out() << "Tesmo service listening on " << (tls ? "https://" : "http://")
          << (address->host.protocol() == QAbstractSocket::IPv6Protocol
                  ? "[" + address->host.toString() + "]"
                  : address->host.toString())
          << ":" << bound << " (database " << shownDatabase(server->options().databasePath) << ")"
          << Qt::endl;
    notifyReady();
    return QCoreApplication::exec();
}

int addApplication(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption name({QStringLiteral("name")}, QStringLiteral("Application name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption redirect({QStringLiteral("redirect-uri")},
                                      QStringLiteral("Allowed redirect URI (repeatable)."),
                                      QStringLiteral("URI"));
    const QCommandLineOption description({QStringLiteral("description")},
                                         QStringLiteral("Short description."),
                                         QStringLiteral("TEXT"));
    parser.addOptions({name, redirect, description, databaseOption});
    parse(parser, arguments,
          QStringLiteral(
              "tesmo-service app add --name NAME --redirect-uri URI [--description TEXT]"));
    if (!parser.isSet(name) || !parser.isSet(redirect))
        return fail(QStringLiteral("app add needs --name and --redirect-uri"));
    auto server = openServer(parser, {});
    if (!server)
        return 1;
    try {
        // An absent description is an empty one (the column takes no NULL).
        const QString text =
            parser.isSet(description) ? parser.value(description) : QStringLiteral("");
        const auto app =
            server->registerApplication(parser.value(name), text, parser.values(redirect));
        out() << "Client id: " << app.clientId << "\nSending key: " << app.sendingKey << Qt::endl;
    } catch (const HttpError &error) {
        return fail(error.message());
    } catch (const StoreUnavailable &) {
        return fail(QStringLiteral("the database failed"));
    }
    return 0;
}

int addUser(const QStringList &arguments, const ProgramSwitches &switches)
{
    QCommandLineParser parser;
    const QCommandLineOption email({QStringLiteral("email")}, QStringLiteral("E-mail address."),
                                   QStringLiteral("EMAIL"));
    const QCommandLineOption username({QStringLiteral("username")}, QStringLiteral("User name."),
                                      QStringLiteral("NAME"));
    const QCommandLineOption password(
        {QStringLiteral("password")},
        QStringLiteral("Password (read from the first line of stdin when absent)."),
        QStringLiteral("PASSWORD"));
    const QCommandLineOption displayName({QStringLiteral("display-name")},
                                         QStringLiteral("Display name."), QStringLiteral("NAME"));
    parser.addOptions({email, username, password, displayName, databaseOption});
    parser.addOptions(testingOptions(switches));
    parse(
        parser, arguments,
        QStringLiteral("tesmo-service user add (--email EMAIL | --username NAME) [--password P]"));
    if (!parser.isSet(email) && !parser.isSet(username))
        return fail(QStringLiteral("user add needs --email or --username"));
    QString secret = parser.value(password);
    if (!parser.isSet(password))
        secret = QTextStream(stdin).readLine();
    auto server = openServer(parser, {});
    if (!server)
        return 1;
    auto optional = [&](const QCommandLineOption &o) {
        return parser.isSet(o) ? std::optional(parser.value(o)) : std::nullopt;
    };
    try {
        const User user =
            server->createUser(optional(username), optional(email), optional(displayName), secret);
        out() << "Account number: " << user.account << Qt::endl;
    } catch (const HttpError &error) {
        return fail(error.message());
    } catch (const StoreUnavailable &) {
        return fail(QStringLiteral("the database failed"));
    }
    return 0;
}

int send(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption serverUrl(
        {QStringLiteral("server")},
        QStringLiteral("Service address (default http://127.0.0.1:8787)."), QStringLiteral("URL"),
        QStringLiteral("http://127.0.0.1:8787"));
    const QCommandLineOption key({QStringLiteral("key")},
                                 QStringLiteral("Sending key (default: $TESMO_SENDING_KEY)."),
                                 QStringLiteral("KEY"));
    const QCommandLineOption account({QStringLiteral("account")},
                                     QStringLiteral("Recipient's account number."),
                                     QStringLiteral("NUMBER"));
    const QCommandLineOption title({QStringLiteral("title")}, QStringLiteral("Title."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption body({QStringLiteral("body")}, QStringLiteral("Body."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption level({QStringLiteral("level")},
                                   QStringLiteral("info, success, warning or error."),
                                   QStringLiteral("LEVEL"), QStringLiteral("info"));
    parser.addOptions({serverUrl, key, account, title, body, level});
    parse(parser, arguments,
          QStringLiteral("tesmo-service send --account NUMBER --title TEXT [--body TEXT] "
                         "[--level LEVEL] [--key KEY]"));
    const QString sendingKey =
        parser.isSet(key) ? parser.value(key) : qEnvironmentVariable("TESMO_SENDING_KEY");
    if (sendingKey.isEmpty() || !parser.isSet(account) || !parser.isSet(title))
        return fail(QStringLiteral("send needs --account, --title and a sending key"));

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(parser.value(serverUrl) + QStringLiteral("/api/v1/notify")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + sendingKey.toUtf8());
    const QJsonObject payload{{QStringLiteral("account"), parser.value(account)},
                              {QStringLiteral("title"), parser.value(title)},
                              {QStringLiteral("body"), parser.value(body)},
                              {QStringLiteral("level"), parser.value(level)}};
    QNetworkReply *reply = network.post(request, QJsonDocument(payload).toJson());
    int code = 1;
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        if (status >= 200 && status < 300) {
            out() << "Sent message "
                  << answer.value(QStringLiteral("data"))
                         .toObject()
                         .value(QStringLiteral("id"))
                         .toString()
                  << Qt::endl;
            code = 0;
        } else if (status != 0) {
            fail(QStringLiteral("%1 %2").arg(status).arg(answer.value(QStringLiteral("error"))
                                                             .toObject()
                                                             .value(QStringLiteral("message"))
                                                             .toString()));
        } else {
            fail(reply->errorString());
        }
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return code;
}

} // namespace

namespace tesmo::service {

int runProgram(const QStringList &arguments, const ProgramSwitches &switches)
{
    const QString program = arguments.value(0);
    auto rest = [&](int skip) { return QStringList{program} + arguments.mid(1 + skip); };
    const QString first = arguments.value(1);
    const QString second = arguments.value(2);

    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        out() << "tesmo-service " << QCoreApplication::applicationVersion() << Qt::endl;
        return 0;
    }

    if (first == QLatin1String("app") && second == QLatin1String("add"))
        return addApplication(rest(2));
    if (first == QLatin1String("user") && second == QLatin1String("add"))
        return addUser(rest(2), switches);
    if (first == QLatin1String("send"))
        return send(rest(1));
    if (first == QLatin1String("serve"))
        return serve(rest(1), switches);
    if (first.isEmpty() || first.startsWith(u'-'))
        return serve(arguments, switches);
    return fail(
        QStringLiteral("unknown command %1; use serve, app add, user add or send").arg(first));
}

} // namespace tesmo::service
