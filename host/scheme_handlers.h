#pragma once

#include <QString>
#include <QStringList>

namespace tesmo {

// The desktop's MIME database, asked one question: is an application
// registered for links of a scheme (x-scheme-handler/<scheme>)? Reads the
// mimeapps.list files and the desktop entries of the XDG folders.
class SchemeHandlers
{
public:
    // The folders of the running session ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS,
    // and the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS).
    SchemeHandlers();
    // Explicit folders, highest precedence first.
    SchemeHandlers(QStringList configDirs, QStringList applicationDirs);

    bool isRegistered(const QString &scheme) const;

private:
    QString desktopFile(const QString &id) const;

    QStringList m_configDirs;
    QStringList m_applicationDirs;
};

} // namespace tesmo
