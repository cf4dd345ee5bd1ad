#pragma once

#include "program/service_program.h"
#include "routes/service_server.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QTextStream>

#include <memory>
#include <optional>

// What the program's commands share: output, option parsing, opening the
// service.
namespace tesmo::service::cli {

QTextStream &out();
QTextStream &err();
// Prints the message; the exit status of a failure.
int fail(const QString &message);

extern const QCommandLineOption databaseOption;
// Switches only the build for tests and benchmarks offers.
QList<QCommandLineOption> testingOptions(const ProgramSwitches &switches);
bool fastHashing(const QCommandLineParser &parser);
// Parses the options of one command; exits with usage on an error.
void parse(QCommandLineParser &parser, const QStringList &arguments, const QString &usage);
std::optional<int> positiveInt(const QString &text);
// What one connection may cost; the defaults suit the open internet.
QList<QCommandLineOption> httpLimitOptions();
bool readHttpLimits(const QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                    HttpLimits &limits);
// The database as printed: a URL loses its password.
QString shownDatabase(const QString &path);
// The service on the database the command line names, or none (said on stderr).
std::unique_ptr<ServiceServer> openServer(const QCommandLineParser &parser, ServiceOptions options);

} // namespace tesmo::service::cli
