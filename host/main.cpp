#include "host_application.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TesmoPlugin)

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QApplication app(argc, argv);
    tesmo::HostApplication host;
    return host.exec(app.arguments());
}
