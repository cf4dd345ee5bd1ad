#pragma once

#include "platform/preference_store.h"

namespace tesmo {

// The plain preference store of older versions: QSettings of the organisation
// and application "Tesmo", keys at the top level (~/.config/Tesmo/Tesmo.conf).
// Each call opens the settings afresh, so changes by another process are seen.
class SettingsPreferenceStore : public PreferenceStore
{
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
};

} // namespace tesmo
