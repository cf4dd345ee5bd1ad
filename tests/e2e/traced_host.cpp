// tesmo that prints on its output every link it is handed ("link …"),
// every request for its window ("show") and the end of start-up ("started"):
// how the program test sees what a second launch handed over.
#include "host/host_application.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TesmoPlugin)

namespace {

void trace(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QApplication app(argc, argv);
    tesmo::HostApplication host;
    QObject::connect(&host, &tesmo::HostApplication::linkArrived, &host,
                     [](const QString &link) { trace(QStringLiteral("link ") + link); });
    QObject::connect(&host, &tesmo::HostApplication::showRequested, &host,
                     [] { trace(QStringLiteral("show")); });
    QObject::connect(&host, &tesmo::HostApplication::startedUp, &host,
                     [] { trace(QStringLiteral("started")); });
    return host.exec(app.arguments());
}
