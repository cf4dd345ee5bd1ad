/*
 * Decides whether some application can open links of a scheme by reading the desktop's association
 * files directly. Both mimeapps.list files and desktop entries pass through one small key-file
 * reader. Explicit associations are tried first, in folder order, and a scan of the installed
 * entries follows only if none of them is usable. The ids removed along the way carry over into
 * that scan. Nothing is cached, so each question sees the files as they are now.
 */
#include "host/scheme_handlers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

namespace tesmo {

namespace {

// One group of a desktop-entry-style file: key → value, as written.
using Group = QHash<QString, QString>;

// A file that cannot be opened gives no groups, so a missing mimeapps.list counts as an empty one.
// If a key is repeated within a group, the last value wins.
QHash<QString, Group> readKeyFile(const QString &path)
{
    QHash<QString, Group> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QTextStream in(&file);
    QString current;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Drops lines with no "=" or nothing before it, and keys that come before the first group
        // header.
        if (equals <= 0 || current.isEmpty())
            continue;
        groups[current].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return groups;
}

// Lists usually end in a semicolon: "a.desktop;b.desktop;" gives two ids, not an empty third.
QStringList listValue(const QString &value)
{
    return value.split(u';', Qt::SkipEmptyParts);
}

} // namespace

SchemeHandlers::SchemeHandlers()
    : SchemeHandlers(QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation),
                     QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
{}

SchemeHandlers::SchemeHandlers(QStringList configDirs, QStringList applicationDirs)
    : m_configDirs(std::move(configDirs)), m_applicationDirs(std::move(applicationDirs))
{}

// Desktop ids name files below an applications folder, "/" written as "-";
// the first folder that has the id wins.
QString SchemeHandlers::desktopFile(const QString &id) const
{
    for (const QString &dir : m_applicationDirs) {
        QString relative = id;
        while (true) {
            const QString path = dir + u'/' + relative;
            if (QFile::exists(path))
                return path;
            const qsizetype dash = relative.indexOf(u'-');
            if (dash < 0)
                break;
            // Dashes become slashes from the left, one per round: "a-b-c.desktop" is tried as
            // written, then as "a/b-c.desktop", then as "a/b/c.desktop".
            relative[dash] = u'/';
        }
    }
    return {};
}

bool SchemeHandlers::isRegistered(const QString &scheme) const
{
    if (scheme.isEmpty())
        return false;
    // Schemes ignore case but the lookups below are exact, so "MailTo" has to become "mailto"
    // first.
    const QString type = QStringLiteral("x-scheme-handler/") + scheme.toLower();

    // An association may outlive its application, so an id counts only if its entry exists, is not
    // hidden and has a command to run.
    auto usable = [this](const QString &id) {
        const QString path = desktopFile(id);
        if (path.isEmpty())
            return false;
        const Group entry = readKeyFile(path).value(QStringLiteral("Desktop Entry"));
        return entry.value(QStringLiteral("Hidden")) != QLatin1String("true") &&
               !entry.value(QStringLiteral("Exec")).isEmpty();
    };

    // mimeapps.list: config folders first, then the applications folders.
    QStringList lists;
    for (const QString &dir : m_configDirs)
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString &dir : m_applicationDirs)
        lists << dir + QStringLiteral("/mimeapps.list");
    QSet<QString> removed;
    for (const QString &path : std::as_const(lists)) {
        const auto groups = readKeyFile(path);
        for (const char *group : {"Default Applications", "Added Associations"}) {
            for (const QString &id :
                 listValue(groups.value(QString::fromLatin1(group)).value(type))) {
                if (!removed.contains(id) && usable(id))
                    return true;
            }
        }
        // Collected after this file's own associations were tried, so a removal affects only later
        // lists and the scan below.
        for (const QString &id :
             listValue(groups.value(QStringLiteral("Removed Associations")).value(type)))
            removed.insert(id);
    }

    // Every installed entry that declares the type.
    for (const QString &dir : m_applicationDirs) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString id = QDir(dir).relativeFilePath(path).replace(u'/', u'-');
            // An entry overridden by the same id in an earlier folder is skipped, as it is not the
            // one the id resolves to.
            if (removed.contains(id) || desktopFile(id) != path)
                continue;
            const Group entry = readKeyFile(path).value(QStringLiteral("Desktop Entry"));
            if (listValue(entry.value(QStringLiteral("MimeType"))).contains(type) && usable(id))
                return true;
        }
    }
    return false;
}

} // namespace tesmo
