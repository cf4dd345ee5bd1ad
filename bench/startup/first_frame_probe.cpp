/*
 * Measures one frame of a window that already exists. A one-time handler on the frame swap takes
 * the time first, then reads the memory peak from the process status, prints both and queues the
 * exit.
 */
#include "first_frame_probe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace tesmo {

namespace {

// The colon is part of the match, so a longer field name starting the same way is not taken. An
// absent field gives an empty value.
QByteArray statusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified().split(' ').value(0);
    }
    return {};
}

} // namespace

void FirstFrameProbe::attach(QQuickWindow &window)
{
    // On the heap because the handler needs its own connection, which is known only once connect()
    // has returned.
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [connection] {
            QObject::disconnect(*connection);
            delete connection;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QFile file(QStringLiteral("/proc/self/status"));
            QByteArray status;
            if (file.open(QIODevice::ReadOnly))
                status = file.readAll();
            std::fprintf(stdout, "first-frame-epoch-ms %lld\npeak-rss-kib %s\n",
                         static_cast<long long>(now), statusField(status, "VmHWM").constData());
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        },
        Qt::DirectConnection);
    // A window at rest may draw nothing more, so a frame is asked for.
    window.update();
}

} // namespace tesmo
