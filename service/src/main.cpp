// tesmo-service: the installed program.
#include "service_program.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // The application object must exist before arguments() is called, since Qt builds that list
    // from argc and argv.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tesmo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESMO_VERSION));
    return tesmo::service::runProgram(QCoreApplication::arguments(), {});
}
