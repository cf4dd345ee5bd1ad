// tesmo that prints on its output every link it is handed ("link …"),
// every request for its window ("show") and the end of start-up ("started"):
// how the program test sees what a second launch handed over.
#include "host/host_application.h"
#include "host/single_instance.h"
#include "program_start.h"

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
    tesmo::SingleInstance instance;
    QObject::connect(&instance, &tesmo::SingleInstance::linkReceived, &instance,
                     [](const QString &link) { trace(QStringLiteral("link ") + link); });
    QObject::connect(&instance, &tesmo::SingleInstance::showRequested, &instance,
                     [] { trace(QStringLiteral("show")); });
    const QString launchLink = tesmo::HostApplication::launchLink(app.arguments());
    tesmo::test::whenStarted([launchLink](QQuickWindow &, tesmo::VarnelApp &) {
        if (!launchLink.isEmpty())
            trace(QStringLiteral("link ") + launchLink);
        trace(QStringLiteral("started"));
    });
    tesmo::HostApplication host(instance);
    return host.exec(app.arguments());
}
