// tesmo with a first-frame probe: the start-up benchmark's program. Signed
// in, the first frame that counts is the one showing the inbox's first page.
#include "app/varnel_app.h"
#include "first_frame_probe.h"
#include "home/home_controller.h"
#include "host/host_application.h"
#include "host/opener_process.h"
#include "host/single_instance.h"
#include "inbox/inbox_controller.h"
#include "inbox/message_list_model.h"
#include "program_start.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

namespace {

// Attaches the probe at once when nothing is left to load: on the sign-in screen, or with a first
// page already in the model. Otherwise the inbox's stateChanged decides when.
void probeWhenShown(QQuickWindow &window, tesmo::VarnelApp &app)
{
    auto *home = qobject_cast<tesmo::HomeController *>(app.page());
    std::fprintf(stdout, "screen %s\n", home ? "home" : "sign-in");
    tesmo::InboxController *inbox = home ? home->inbox() : nullptr;
    // An idle inbox without rows waits too: a row count of 0 cannot tell an empty inbox from one
    // whose load has not begun.
    if (!inbox || (!inbox->isLoading() && inbox->messages()->rowCount() > 0)) {
        tesmo::FirstFrameProbe::attach(window);
        return;
    }
    // The lambda must disconnect itself, but its handle exists only once connect() returns, so it
    // reaches the handle through the heap.
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(
        inbox, &tesmo::InboxController::stateChanged, &window, [&window, inbox, connection] {
            // A load that ends without messages passes as well, and prints "messages 0".
            if (inbox->isLoading())
                return;
            // One shot: another stateChanged would attach a second probe and use the deleted
            // handle.
            QObject::disconnect(*connection);
            delete connection;
            std::fprintf(stdout, "messages %d\n", inbox->messages()->rowCount());
            tesmo::FirstFrameProbe::attach(window);
        });
}

} // namespace

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    // What the sandbox costs: the same start with it left off, for comparison.
    const auto start = std::chrono::steady_clock::now();
    tesmo::OpenerProcess opener =
        qEnvironmentVariableIsSet("TESMO_BENCH_UNCONFINED")
            ? tesmo::OpenerProcess::start(QStringLiteral(TESMO_OPENER)).value()
            : tesmo::HostApplication::confine(QStringLiteral(TESMO_OPENER));
    // Fractions survive the conversion: 1,234,567 ns prints as 1.235.
    const std::chrono::duration<double, std::milli> confined =
        std::chrono::steady_clock::now() - start;
    std::fprintf(stdout, "confine-ms %.3f\n", confined.count());
    QApplication app(argc, argv);
    tesmo::SingleInstance instance;
    tesmo::test::whenStarted(&probeWhenShown);
    // Declared after the instance and the opener, so it is destroyed before both.
    tesmo::HostApplication host(instance, opener);
    return host.exec(app.arguments());
}
