/*
 * Sets the identity, answers information options without needing a display, and otherwise confines
 * the process and runs the host, whose result is the exit status.
 */
#include "host/command_line.h"
#include "host/host_application.h"
#include "host/opener_process.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(TESMO_VERSION));
    if (tesmo::asksForInformation(argc, argv)) {
        QCoreApplication app(argc, argv);
        return tesmo::answerCommandLine(app.arguments()).value_or(0);
    }
    tesmo::OpenerProcess opener = tesmo::HostApplication::confine();
    QApplication app(argc, argv);
    if (const auto status = tesmo::answerCommandLine(app.arguments()))
        return *status;
    // Declared before host, which keeps references to instance and opener and must be destroyed
    // first.
    tesmo::SingleInstance instance;
    tesmo::HostApplication host(instance, opener);
    return host.exec(app.arguments());
}
