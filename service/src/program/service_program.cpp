// tesmo-service's command line: which command runs.
#include "program/service_program.h"

#include "program/command_line.h"
#include "program/commands.h"

#include <QCoreApplication>

using namespace tesmo::service::cli;

namespace tesmo::service {

int runProgram(const QStringList &arguments, const ProgramSwitches &switches)
{
    const QString program = arguments.value(0);
    // The program name stays in front because a command's parser skips the first entry: for
    // "tesmo-service user add --email a", rest(2) gives the name followed by "--email" and "a".
    auto rest = [&](int skip) { return QStringList{program} + arguments.mid(1 + skip); };
    // value() gives empty text past the end, so missing arguments need no size check.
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
    // A bare call, or one that starts with an option, means serve. This test has to follow the
    // version check, since -v also starts with a dash.
    if (first.isEmpty() || first.startsWith(u'-'))
        return serve(arguments, switches);
    return fail(
        QStringLiteral("unknown command %1; use serve, app add, user add or send").arg(first));
}

} // namespace tesmo::service
