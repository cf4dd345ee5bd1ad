// The floor for the start-up benchmark: a bare Qt Quick Controls window with
// one label, shown the way tesmo shows its window, timed the same way.
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 1280; height: 760; visible: true; title: "Bare"
    Label { anchors.centerIn: parent; text: "登录 Tesmo" }
})");
    // An empty root list makes value(0) null, so a scene that fails to load ends with exit code 1
    // instead of waiting for a frame that never comes.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            // frameSwapped comes after each frame. The flag turns away all but the first, which
            // alone is the start-up figure.
            static bool done = false;
            if (std::exchange(done, true))
                return;
            // Taken before the status file is read, so that reading it does not add to the time.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QFile file(QStringLiteral("/proc/self/status"));
            QByteArray peak;
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : file.readAll().split('\n')) {
                    // The prefix is six characters long: "VmHWM:   81234 kB" is cut to "81234 kB",
                    // then to "81234".
                    if (line.startsWith("VmHWM:"))
                        peak = line.mid(6).simplified().split(' ').value(0);
                }
            }
            std::fprintf(stdout, "first-frame-epoch-ms %lld\npeak-rss-kib %s\n",
                         static_cast<long long>(now), peak.constData());
            // Pushes the figures out at once, even when output goes to a pipe and the window stays
            // open.
            std::fflush(stdout);
            // Kept open for the idle measurement.
            if (!qEnvironmentVariableIsSet("TESMO_BARE_STAY"))
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}
