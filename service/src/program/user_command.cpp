// tesmo-service user add: creates an account.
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

// Checks the options, gets the password, opens the database and creates the account in this
// thread, without an event loop.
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
    // When --password is absent, stdin is read after the check above, so a call without a name
    // fails without waiting for input. An empty --password counts as given and goes on to
    // createUser() as it is.
    QString secret = parser.value(password);
    if (!parser.isSet(password))
        secret = QTextStream(stdin).readLine();
    auto server = openServer(parser, {});
    if (!server)
        return 1;
    // Separates an option that was left out from one given as empty text; createUser() skips the
    // checks for a missing one but applies them to an empty one.
    auto optional = [&](const QCommandLineOption &o) {
        return parser.isSet(o) ? std::optional(parser.value(o)) : std::nullopt;
    };
    // createUser() reports refusals, such as a name already taken, as HttpError; here the message
    // goes to the terminal and the HTTP status is dropped.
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

} // namespace tesmo::service::cli
