// tesmo with a first-frame probe: the start-up benchmark's program.
#include "first_frame_probe.h"
#include "host_application.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TesmoPlugin)

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QApplication app(argc, argv);
    tesmo::HostApplication host;
    QObject::connect(&host, &tesmo::HostApplication::startedUp, &host,
                     [&host] { tesmo::FirstFrameProbe::attach(*host.window()); });
    return host.exec(app.arguments());
}
