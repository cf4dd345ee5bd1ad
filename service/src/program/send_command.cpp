// tesmo-service send: sends a message through a running service.
#include "program/commands.h"

#include "program/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QUrl>

namespace tesmo::service::cli {

// Posts one JSON request and waits for its outcome in the event loop; the finished handler turns
// the response into printed text and an exit status, and ends the loop.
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
    // A key given on the command line wins over the environment, even an empty one: it is then
    // refused below without a look at the variable.
    const QString sendingKey =
        parser.isSet(key) ? parser.value(key) : qEnvironmentVariable("TESMO_SENDING_KEY");
    if (sendingKey.isEmpty() || !parser.isSet(account) || !parser.isSet(title))
        return fail(QStringLiteral("send needs --account, --title and a sending key"));

    // The manager owns the reply it hands out, so it has to stay in scope until the event loop has
    // ended.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(parser.value(serverUrl) + QStringLiteral("/api/v1/notify")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + sendingKey.toUtf8());
    const QJsonObject payload{{QStringLiteral("account"), parser.value(account)},
                              {QStringLiteral("title"), parser.value(title)},
                              {QStringLiteral("body"), parser.value(body)},
                              {QStringLiteral("level"), parser.value(level)}};
    QNetworkReply *reply = network.post(request, QJsonDocument(payload).toJson());
    // Failure is assumed until a 2xx status arrives, so both error branches can leave this as it
    // is and ignore what fail() returns.
    int code = 1;
    // Capturing locals by reference works because exec() below keeps this function's frame alive
    // while the handler can run.
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        // Without an HTTP response, for example when the connection is refused, the attribute is
        // unset and toInt() gives 0; that selects the branch that prints the network error.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A body that is not JSON becomes an empty object, so the lookups below yield empty text
        // and the status alone decides the outcome.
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
        // Reached from every branch; without it exec() would not return and the command would
        // hang.
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return code;
}

} // namespace tesmo::service::cli
