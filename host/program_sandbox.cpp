#include "host/program_sandbox.h"

#include "api/api_client.h"
#include "host/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstring>
#include <dirent.h>

namespace tesmo {

namespace {

// The system's shared data: libraries and Qt's plugins and QML, fonts,
// icons, locales, zones and the resolver under /usr and /etc; what the
// renderer and Qt read of the kernel's view of this process and machine.
const QStringList systemData{
    QStringLiteral("/usr"),
    QStringLiteral("/etc"),
    QStringLiteral("/lib"),
    QStringLiteral("/lib64"),
    QStringLiteral("/var/cache/fontconfig"),
    QStringLiteral("/var/lib/dbus/machine-id"),
    QStringLiteral("/run/udev"),
    QStringLiteral("/sys"),
    QStringLiteral("/proc/self"),
    QStringLiteral("/proc/cpuinfo"),
    QStringLiteral("/proc/meminfo"),
    QStringLiteral("/proc/stat"),
    QStringLiteral("/proc/filesystems"),
    QStringLiteral("/proc/sys"),
    QStringLiteral("/proc/driver"),
};

// Opened for writing and ioctls by the renderer (and by anyone for /dev/null).
QStringList deviceNodes()
{
    QStringList nodes{
        QStringLiteral("/dev/null"),   QStringLiteral("/dev/zero"),    QStringLiteral("/dev/full"),
        QStringLiteral("/dev/random"), QStringLiteral("/dev/urandom"), QStringLiteral("/dev/dri"),
    };
    // The proprietary driver's nodes sit beside everything else in /dev; read
    // by name alone, since a stat of every node would cost more than the
    // whole sandbox.
    if (DIR *dev = ::opendir("/dev")) {
        while (const dirent *entry = ::readdir(dev)) {
            if (std::strncmp(entry->d_name, "nvidia", 6) == 0)
                nodes.append(QStringLiteral("/dev/") + QString::fromLocal8Bit(entry->d_name));
        }
        ::closedir(dev);
    }
    return nodes;
}

// Environment variables that name folders of shared data, code or
// configuration the libraries read: whatever they name is read-only.
const char *const pathVariables[] = {
    "XDG_DATA_DIRS",   "XDG_CONFIG_DIRS", "QT_PLUGIN_PATH",  "QML2_IMPORT_PATH",
    "QML_IMPORT_PATH", "LD_LIBRARY_PATH", "FONTCONFIG_PATH", "FONTCONFIG_FILE",
    "QT_QPA_FONTDIR",  "XLOCALEDIR",      "LOCPATH",         "GCONV_PATH",
};

// Whether a rule on `path` would open the whole home folder.
bool holdsHome(const QString &path)
{
    const QString folder = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    return folder == home || folder == QLatin1String("/") ||
           home.startsWith(folder + QLatin1Char('/'));
}

QStringList namedPaths(const QProcessEnvironment &environment)
{
    QStringList paths;
    for (const char *variable : pathVariables) {
        const QStringList named =
            environment.value(QString::fromLatin1(variable)).split(u':', Qt::SkipEmptyParts);
        for (const QString &path : named) {
            if (QDir::isAbsolutePath(path) && !holdsHome(path))
                paths.append(path);
        }
    }
    return paths;
}

// What of the home folder the display and text need: the X authority
// cookie, the user's own fonts, font settings, icons and compose table.
QStringList userDisplayData(const QProcessEnvironment &environment)
{
    const QString home = QDir::homePath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QStringList paths{
        data + QStringLiteral("/fonts"),        data + QStringLiteral("/icons"),
        config + QStringLiteral("/fontconfig"), home + QStringLiteral("/.fonts"),
        home + QStringLiteral("/.fonts.conf"),  home + QStringLiteral("/.icons"),
        home + QStringLiteral("/.XCompose"),
    };
    const QString authority = environment.value(QStringLiteral("XAUTHORITY"));
    paths.append(authority.isEmpty() ? home + QStringLiteral("/.Xauthority") : authority);
    return paths;
}

// Caches the font library and the renderer write beside the program's own:
// fontconfig's, the OpenGL driver's and Qt's shader programs (Qt checks its
// folder with access(), which the sandbox does not answer, so it must be
// writable in truth).
QStringList sharedCaches()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return {cache + QStringLiteral("/fontconfig"), cache + QStringLiteral("/mesa_shader_cache"),
            cache + QStringLiteral("/qtshadercache-") + QSysInfo::buildAbi()};
}

// Where /etc/resolv.conf leads: the resolver's own folder, outside /etc on
// most desktops (systemd-resolved, NetworkManager, resolvconf).
QStringList resolverFiles()
{
    const QString target = QFileInfo(QStringLiteral("/etc/resolv.conf")).canonicalFilePath();
    return target.isEmpty() ? QStringList{} : QStringList{target};
}

std::optional<quint16> portOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int fallback = scheme == QLatin1String("https")                      ? 443
                         : scheme == QLatin1String("http") || scheme.isEmpty() ? 80
                         : scheme.startsWith(QLatin1String("socks"))           ? 1080
                                                                               : -1;
    const int port = url.port(fallback);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace

QStringList programFolders()
{
    // Where QSettings keeps the organisation's files on this platform, read
    // without making one: its first construction costs a millisecond.
    const QString settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
        QCoreApplication::organizationName();
    return QStringList{settings, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                       QStandardPaths::writableLocation(QStandardPaths::CacheLocation)} +
           sharedCaches();
}

QList<quint16> proxyPorts(const QProcessEnvironment &environment)
{
    QList<quint16> ports;
    for (const char *variable : {"http_proxy", "https_proxy", "all_proxy"}) {
        for (const QString &name :
             {QString::fromLatin1(variable), QString::fromLatin1(variable).toUpper()}) {
            const QString value = environment.value(name).trimmed();
            if (value.isEmpty())
                continue;
            // "host:port" without a scheme is what most tools accept too.
            QUrl url(value.contains(QLatin1String("://")) ? value
                                                          : QStringLiteral("http://") + value);
            const auto port = url.isValid() && !url.host().isEmpty() ? portOf(url) : std::nullopt;
            if (port && !ports.contains(*port))
                ports.append(*port);
        }
    }
    return ports;
}

SandboxRules programSandboxRules(const QUrl &service, const QProcessEnvironment &environment)
{
    SandboxRules rules;
    rules.readOnly =
        systemData + resolverFiles() + namedPaths(environment) + userDisplayData(environment);
    rules.readWrite = programFolders();
    // A runtime folder that is the home folder (or above it) is not opened:
    // the program then runs without its single-instance socket.
    const QString socketFolder = QFileInfo(SingleInstance::defaultServerName()).path();
    if (!holdsHome(socketFolder))
        rules.readWrite.append(socketFolder);
    rules.readWrite.append(QStringLiteral("/dev/shm"));
    rules.devices = deviceNodes();
    if (const auto port = portOf(service))
        rules.tcpPorts.append(*port);
    for (const quint16 port : proxyPorts(environment)) {
        if (!rules.tcpPorts.contains(port))
            rules.tcpPorts.append(port);
    }
    return rules;
}

SandboxState enterProgramSandbox()
{
    for (const QString &folder : programFolders())
        QDir().mkpath(folder);
    return enterSandbox(
        programSandboxRules(ApiClient::defaultBaseUrl(), QProcessEnvironment::systemEnvironment()));
}

} // namespace tesmo
