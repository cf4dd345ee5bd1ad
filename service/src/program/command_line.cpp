/*
 * Gives the commands their shared console streams, option handling and server start-up. A command
 * adds its options, calls parse(), which returns only when the arguments are usable and no help
 * was asked for, and then hands the same parser to the readers and to openServer(). Results go to
 * standard output and errors to standard error.
 */
#include "program/command_line.h"

#include <QStandardPaths>

#include <cstdio>

namespace tesmo::service::cli {

QTextStream &out()
{
    // Built on first use and shared by later callers. Text stays in the stream's buffer until a
    // flush or Qt::endl.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Does not end the process: it returns 1 so that a command can print and leave with one return
// statement.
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

// Must run after parse(), since optionNames() lists the options found in the arguments.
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
    // parse() skips the first argument as the program name, so the list must start with one.
    // Unlike process(), it returns on an error, which leaves the exit code to this function.
    if (!parser.parse(arguments)) {
        err() << parser.errorText() << "\n\n" << parser.helpText();
        err().flush();
        // Status 2 tells a usage error from the 1 that fail() returns.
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
    // Text that is no number or overflows int clears ok; "0" and "-5" convert but fail the range
    // test.
    const int value = text.toInt(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

// What one connection may cost; the defaults suit the open internet.
QList<QCommandLineOption> httpLimitOptions()
{
    const HttpLimits defaults;
    auto seconds = [](std::chrono::milliseconds ms) {
        // Dividing by 1000.0 keeps fractions: 10000 ms becomes "10", 1500 ms would become "1.5".
        return QString::number(ms.count() / 1000.0);
    };
    // readHttpLimits() reads these by position, so the three timeouts must stay first, in this
    // order, with the connection count fourth.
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

// Expects the list from httpLimitOptions(). On false, limits may already hold the values read
// before the bad one.
bool readHttpLimits(const QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                    HttpLimits &limits)
{
    std::chrono::milliseconds *times[] = {&limits.headerTimeout, &limits.bodyTimeout,
                                          &limits.idleTimeout};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // An option that was not given yields its default text, so defaults take the same path as
        // typed values.
        const double value = parser.value(options.at(i)).toDouble(&ok);
        // Written as !(value > 0) to refuse NaN too, which value <= 0 would let through. The upper
        // bound is one day in seconds; 2.5 is stored as 2500 ms.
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
    // The database path and the hashing switch always come from the parser, replacing what the
    // caller set in options.
    options.databasePath =
        parser.isSet(databaseOption) ? parser.value(databaseOption) : defaultDatabase();
    options.fastPasswordHashing = fastHashing(parser);
    auto server = std::make_unique<ServiceServer>(options);
    QString error;
    if (!server->open(&error)) {
        fail(QStringLiteral("cannot open %1: %2").arg(shownDatabase(options.databasePath), error));
        // The error is already printed, so callers need only test for null.
        return nullptr;
    }
    return server;
}

} // namespace tesmo::service::cli
