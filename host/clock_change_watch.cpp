#include "host/clock_change_watch.h"

#include <QFileInfo>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace tesmo {

ClockChangeWatch::ClockChangeWatch(QString zoneFile, QObject *parent)
    : QObject(parent), m_zoneFile(std::move(zoneFile))
{
    // A realtime timer set for the far future that the kernel cancels when
    // the clock is set: the one way to hear of it without polling.
    m_clockFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clockFd >= 0) {
        armClock();
        m_clockNotifier = std::make_unique<QSocketNotifier>(m_clockFd, QSocketNotifier::Read);
        connect(m_clockNotifier.get(), &QSocketNotifier::activated, this,
                &ClockChangeWatch::onClockSet);
    }

    // The zone file is replaced, not written (a new link renamed over it): a
    // watch on the file would stay on the old one, so the folder is watched.
    m_zone = zoneIdentity();
    const QString folder = QFileInfo(m_zoneFile).absolutePath();
    if (QFileInfo(folder).isDir())
        m_folder.addPath(folder);
    connect(&m_folder, &QFileSystemWatcher::directoryChanged, this,
            &ClockChangeWatch::onZoneFolderChanged);
}

ClockChangeWatch::~ClockChangeWatch()
{
    m_clockNotifier.reset();
    if (m_clockFd >= 0)
        ::close(m_clockFd);
}

void ClockChangeWatch::armClock()
{
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    timerfd_settime(m_clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

void ClockChangeWatch::onClockSet()
{
    std::uint64_t expirations = 0;
    const ssize_t read = ::read(m_clockFd, &expirations, sizeof expirations);
    if (read < 0 && errno == EAGAIN)
        return;
    // Cancelled: the clock was set. The timer needs arming again either way.
    armClock();
    Q_EMIT changed();
}

QString ClockChangeWatch::zoneIdentity() const
{
    const QFileInfo file(m_zoneFile);
    if (!file.exists() && !file.isSymLink())
        return {};
    // A link names the zone; a copied file is told apart by size and time.
    return file.isSymLink() ? file.symLinkTarget()
                            : QStringLiteral("%1 %2")
                                  .arg(file.size())
                                  .arg(file.lastModified().toMSecsSinceEpoch());
}

void ClockChangeWatch::onZoneFolderChanged()
{
    const QString zone = zoneIdentity();
    if (zone == m_zone)
        return;
    m_zone = zone;
    Q_EMIT changed();
}

} // namespace tesmo
