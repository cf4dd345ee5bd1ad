// tesmo-service app add: registers a client application.
#include "program/commands.h"

#include "http/http_error.h"
#include "program/command_line.h"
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

// Returns the process exit code: 0 once the application is registered, 1 after any failure
// reported here. A usage error or a help request ends the process inside parse() instead.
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
    // The options must be added before parse(), which rejects names the parser does not know.
    parser.addOptions({name, redirect, description, databaseOption});
    parse(parser, arguments,
          QStringLiteral(
              "tesmo-service app add --name NAME --redirect-uri URI [--description TEXT]"));
    // isSet() checks presence only, so an empty value passes here and goes on to
    // registerApplication().
    if (!parser.isSet(name) || !parser.isSet(redirect))
        return fail(QStringLiteral("app add needs --name and --redirect-uri"));
    auto server = openServer(parser, {});
    // openServer() has already printed the reason, so only the exit code is left to give.
    if (!server)
        return 1;
    try {
        // An absent description is an empty one (the column takes no NULL).
        const QString text =
            parser.isSet(description) ? parser.value(description) : QStringLiteral("");
        // values() passes on each --redirect-uri given, while value() takes the last one if --name
        // is repeated.
        const auto app =
            server->registerApplication(parser.value(name), text, parser.values(redirect));
        out() << "Client id: " << app.clientId << "\nSending key: " << app.sendingKey << Qt::endl;
    } catch (const HttpError &error) {
        // Only the message reaches the terminal; the HTTP status has no use here.
        return fail(error.message());
    } catch (const StoreUnavailable &) {
        return fail(QStringLiteral("the database failed"));
    }
    return 0;
}

} // namespace tesmo::service::cli
