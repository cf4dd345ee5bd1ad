// tesmo with a first-frame probe: the start-up benchmark's program. Signed
// in, the first frame that counts is the one showing the inbox's first page.
#include "app/application.h"
#include "app/varnel_app.h"
#include "first_frame_probe.h"
#include "home/home_controller.h"
#include "host/host_application.h"
#include "inbox/inbox_controller.h"
#include "inbox/message_list_model.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TesmoPlugin)

namespace {

void probeWhenShown(tesmo::HostApplication &host)
{
    tesmo::Application *application = host.application();
    auto *home =
        application ? qobject_cast<tesmo::HomeController *>(application->root().page()) : nullptr;
    std::fprintf(stdout, "screen %s\n", home ? "home" : "sign-in");
    tesmo::InboxController *inbox = home ? home->inbox() : nullptr;
    if (!inbox || (!inbox->isLoading() && inbox->messages()->rowCount() > 0)) {
        tesmo::FirstFrameProbe::attach(*host.window());
        return;
    }
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(
        inbox, &tesmo::InboxController::stateChanged, &host, [&host, inbox, connection] {
            if (inbox->isLoading())
                return;
            QObject::disconnect(*connection);
            delete connection;
            std::fprintf(stdout, "messages %d\n", inbox->messages()->rowCount());
            tesmo::FirstFrameProbe::attach(*host.window());
        });
}

} // namespace

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    QApplication app(argc, argv);
    tesmo::HostApplication host;
    QObject::connect(&host, &tesmo::HostApplication::startedUp, &host,
                     [&host] { probeWhenShown(host); });
    return host.exec(app.arguments());
}
