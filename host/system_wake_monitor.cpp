#include "host/system_wake_monitor.h"

#include <QNetworkInformation>
#include <QThread>

#include <atomic>
#include <memory>

namespace tesmo {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

QDBusConnection SystemWakeMonitor::systemBus()
{
    return QDBusConnection::systemBus();
}

SystemWakeMonitor::SystemWakeMonitor(BusOpener openBus, QString zoneFile, QObject *parent)
    : WakeMonitor(parent), m_clock(std::move(zoneFile))
{
    connect(&m_clock, &ClockChangeWatch::changed, this, &WakeMonitor::clockChanged);
    // The thread touches nothing of this object: it may be gone by the end.
    auto connected = std::make_shared<std::atomic_bool>(false);
    QThread *opener =
        QThread::create([openBus, connected] { *connected = openBus().isConnected(); });
    connect(opener, &QThread::finished, opener, &QObject::deleteLater);
    connect(opener, &QThread::finished, this,
            [this, connected, openBus] { onBusOpened(*connected, openBus); });
    opener->start();
}

void SystemWakeMonitor::onBusOpened(bool connected, BusOpener openBus)
{
    // Open already: this returns the same connection at once.
    if (connected) {
        // Only the name's owner is heard: anyone on the bus may send signals.
        openBus().connect(login1Service, login1Path, login1Manager,
                          QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    }
    // After the bus: a backend that reads the network state over it finds it open.
    watchNetwork();
}

void SystemWakeMonitor::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT woke();
}

void SystemWakeMonitor::watchNetwork()
{
    using Feature = QNetworkInformation::Feature;
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(Feature::Reachability))
        return;
    QNetworkInformation *network = QNetworkInformation::instance();
    if (!network || !network->supports(Feature::Reachability))
        return;
    m_reachability.report(network->reachability()); // where it starts
    connect(network, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (m_reachability.report(reachability))
                    Q_EMIT woke();
            });
}

} // namespace tesmo
