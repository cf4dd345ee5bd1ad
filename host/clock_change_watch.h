#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace tesmo {

// Hears the wall clock being set (by hand or by time synchronisation) and the
// local zone file being replaced: the moments local dates move without any
// timer of ours seeing it.
class ClockChangeWatch : public QObject
{
    Q_OBJECT

public:
    static inline const QString systemZoneFile = QStringLiteral("/etc/localtime");

    explicit ClockChangeWatch(QString zoneFile = systemZoneFile, QObject *parent = nullptr);
    ~ClockChangeWatch() override;

Q_SIGNALS:
    void changed();

private:
    void armClock();
    void onClockSet();
    void onZoneFolderChanged();
    QString zoneIdentity() const;

    int m_clockFd = -1;
    std::unique_ptr<QSocketNotifier> m_clockNotifier;
    QString m_zoneFile;
    QString m_zone; // what the zone file was when last looked at
    QFileSystemWatcher m_folder;
};

} // namespace tesmo
