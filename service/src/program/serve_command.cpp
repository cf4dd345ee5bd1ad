// tesmo-service serve: the service itself.
#include "program/commands.h"

#include "base/service_log.h"
#include "demo/demo_client.h"
#include "demo/demo_seed.h"
#include "http/http_error.h"
#include "program/command_line.h"
#include "program/listen_address.h"
#include "program/systemd_notify.h"
#include "program/tls_identity.h"
#include "storage/store_error.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QUrl>

namespace tesmo::service::cli {

namespace {

// Qt::endl at the end flushes the whole block, so it appears before the service starts to listen.
void printDemo(const DemoCredentials &demo)
{
    out() << "Demo account: " << demo.email << " / password " << demo.password
          << ", account number " << demo.account << "\n"
          << "Demo application: client id " << demo.clientId << ", redirect uri "
          << demo.redirectUri << "\n"
          << "Demo sending key: " << demo.sendingKey << Qt::endl;
}

} // namespace

// Works in an order that lets cheap refusals come first: options are checked before the database
// is opened, TLS and demo data are set up before the port is bound, and readiness is announced
// last. Each early return is an exit status; after that the event loop runs the service and
// supplies it.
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
    // Kept in a variable because the same list is needed twice: to register the options and, in
    // readHttpLimits(), to read them back.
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
    // Both texts are converted before either is judged, so one message serves for both options.
    const auto ttl = positiveInt(parser.value(accessTtl));
    const auto alive = positiveInt(parser.value(keepalive));
    if (!ttl || !alive)
        return fail(QStringLiteral("--access-ttl and --keepalive take a positive number"));
    options.accessTtlSeconds = *ttl;
    options.keepaliveSeconds = *alive;
    // Fills options.http in place, so it has to run before options is handed to openServer().
    if (!readHttpLimits(parser, limitOptions, options.http))
        return fail(QStringLiteral("the time-outs take a positive number of seconds and "
                                   "--max-connections a positive number"));

    const QString where = parser.value(listen);
    // A mistyped address ends the command here, before the database is opened.
    const std::optional<ListenAddress> address = parseListenAddress(where);
    if (!address)
        return fail(QStringLiteral("--listen takes HOST:PORT, for example 127.0.0.1:8787"));

    auto server = openServer(parser, options);
    // The reason is already on stderr, so no second message is printed.
    if (!server)
        return 1;

    // Either option alone switches TLS on. The missing one then reaches loadTlsIdentity() as an
    // empty path and is refused, so half a configuration stops the start instead of falling back
    // to plain HTTP.
    const bool tls = parser.isSet(tlsCert) || parser.isSet(tlsKey);
    if (tls) {
        const auto identity = loadTlsIdentity(parser.value(tlsCert), parser.value(tlsKey));
        if (const auto *problem = std::get_if<QString>(&identity))
            return fail(*problem);
        const auto &[certificate, key] = std::get<TlsIdentity>(identity);
        server->sslSetup(certificate, key);
    }

    if (parser.isSet(demoOption)) {
        // Both exceptions become a message and a failing exit status here, because runProgram()
        // has no handler for them.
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
        // The pointer is declared in the outer scope so that the client lives through exec(); it
        // is destroyed before the server.
        demoClient = std::make_unique<DemoClient>(serviceUrl, demo::clientId, redirect);
        // A demo application that cannot listen is reported but does not stop the service.
        if (demoClient->listen(QHostAddress(redirect.host()), quint16(redirect.port())) == 0)
            err() << "tesmo-service: the demo application cannot listen on " << redirect.host()
                  << ":" << redirect.port() << Qt::endl;
        else
            out() << "Demo application: http://" << redirect.host() << ":" << redirect.port() << "/"
                  << Qt::endl;
    }
    // IPv6 addresses need brackets to keep the port apart, as in [::1]:8787.
    out() << "Tesmo service listening on " << (tls ? "https://" : "http://")
          << (address->host.protocol() == QAbstractSocket::IPv6Protocol
                  ? "[" + address->host.toString() + "]"
                  : address->host.toString())
          << ":" << bound << " (database " << shownDatabase(server->options().databasePath) << ")"
          << Qt::endl;
    // Comes after the port is bound, so whatever the service manager starts next can already
    // connect.
    notifyReady();
    return QCoreApplication::exec();
}

} // namespace tesmo::service::cli
