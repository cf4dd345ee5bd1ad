/*
 * Decides from the arguments alone what a launch is to do. The full parser answers help, version
 * and usage errors with an exit code, while two lighter checks look for single options by plain
 * comparison. None of them ends the process; acting on the result is left to the caller.
 */
#include "host/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace tesmo {

// Gives 0 after printing help or the version, 2 after a usage error, and nothing when the program
// should go on starting.
std::optional<int> answerCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tesmo: the desktop client of the Tesmo notification service.\n"
        "A running Tesmo takes over the link (or just comes forward).\n"
        "\n"
        "Tesmo runs sandboxed (Landlock, Linux 5.13 and later) and takes no new\n"
        "privileges. It reads the system's shared data (/usr, /etc, what the renderer\n"
        "needs of /proc, /sys and /dev) and, of the home folder, only the user's fonts,\n"
        "icons and display cookie. It writes only its own settings, data and cache\n"
        "folders, the font and shader caches and the runtime folder of its socket.\n"
        "Its TCP connections reach only the port of its service and, from Linux 6.7,\n"
        "of a proxy named in http_proxy, https_proxy or all_proxy; it listens on none.\n"
        "Local sockets (D-Bus, the display) are unchanged. It starts no program: links\n"
        "and return addresses go to the desktop portal, or to a small opener process\n"
        "(tesmo-opener) started before the sandbox, which checks each and runs the\n"
        "desktop's opener.\n"
        "An older kernel enforces what it offers."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Declared so that the parser accepts and describes it; its presence is looked up in
    // startsInBackground().
    parser.addOption(QCommandLineOption(
        QStringLiteral("background"),
        QStringLiteral("Start in the tray without showing the window, as when started with the\n"
                       "session (the window shows when no tray host shows the icon).")));
    parser.addPositionalArgument(
        QStringLiteral("link"),
        QStringLiteral("A tesmo://authorize link to answer (at most 1 MiB)."),
        QStringLiteral("[link]"));
    // parse() reports failure to us, where process() would print and exit by itself. Errors come
    // first: --help beside an unknown option still gives 2.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n\n%s", qUtf8Printable(parser.errorText()),
                     qUtf8Printable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tesmo %s\n", qUtf8Printable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // The program's name is not counted, so one link passes and two give 2.
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "Only one link at a time.\n\n%s", qUtf8Printable(parser.helpText()));
        return 2;
    }
    return std::nullopt;
}

// Works on the raw arguments, so it can be asked before any application object exists.
bool asksForInformation(int argc, char *argv[])
{
    // Starts at 1 to skip the program's name. Whole arguments are compared, so a link that merely
    // contains "-h" does not match.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "-?" ||
            argument == "--help-all" || argument == "--version" || argument == "-v")
            return true;
    }
    return false;
}

bool startsInBackground(const QStringList &arguments)
{
    // mid(1) drops the program's name and leaves an empty list empty, which gives false.
    return arguments.mid(1).contains(QStringLiteral("--background"));
}

} // namespace tesmo
