#include "host/settings_preference_store.h"

#include "platform/credential_store.h"

#include <QSettings>

namespace tesmo {

namespace {

QSettings open()
{
    return QSettings(QStringLiteral("Tesmo"), QStringLiteral("Tesmo"));
}

// A value that did not reach the disk must not pass for removed: the caller
// would believe the plain-text tokens gone.
void flush(QSettings &settings)
{
    settings.sync();
    if (settings.status() == QSettings::AccessError)
        throw StoreError("cannot write " + settings.fileName().toStdString());
}

} // namespace

QCoro::Task<std::optional<QString>> SettingsPreferenceStore::read(const QString &key)
{
    const QSettings settings = open();
    if (!settings.contains(key))
        co_return std::nullopt;
    const QVariant value = settings.value(key);
    // An unquoted comma in the file reads back as a list.
    if (value.userType() == QMetaType::QStringList)
        co_return value.toStringList().join(QLatin1Char(','));
    co_return value.toString();
}

QCoro::Task<> SettingsPreferenceStore::write(const QString &key, const QString &value)
{
    QSettings settings = open();
    settings.setValue(key, value);
    flush(settings);
    co_return;
}

QCoro::Task<> SettingsPreferenceStore::remove(const QString &key)
{
    QSettings settings = open();
    // Nothing to remove is no reason to write: a settings file that cannot
    // be written must not fail every save of the session.
    if (!settings.contains(key))
        co_return;
    settings.remove(key);
    flush(settings);
    co_return;
}

} // namespace tesmo
