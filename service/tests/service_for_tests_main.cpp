// tesmo-service-for-tests: the program with the switches only tests and
// benchmarks have; never installed.
#include "http/epoll_event_dispatcher.h"
#include "program/service_program.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setEventDispatcher(new tesmo::service::EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tesmo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESMO_VERSION));
    return tesmo::service::runProgram(QCoreApplication::arguments(), {.offerFastHashing = true});
}
