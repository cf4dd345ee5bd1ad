#pragma once

#include "credential_store.h"
#include "preference_store.h"

#include <QMap>
#include <QStringList>

namespace tesmo {

// In-memory stores for tests and offline UI work. `failWith` makes every later
// operation throw, to exercise the callers' failure paths.
template <typename Interface> class MemoryStore : public Interface
{
public:
    QMap<QString, QString> items;
    QStringList log; // "read key", "write key", "remove key", in call order
    std::optional<QString> failWith;

    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        log << QStringLiteral("read ") + key;
        check();
        if (auto it = items.constFind(key); it != items.cend())
            co_return *it;
        co_return std::nullopt;
    }
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        log << QStringLiteral("write ") + key;
        check();
        items.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(const QString &key) override
    {
        log << QStringLiteral("remove ") + key;
        check();
        items.remove(key);
        co_return;
    }

private:
    void check() const
    {
        if (failWith)
            throw StoreError(failWith->toStdString());
    }
};

using MemoryCredentialStore = MemoryStore<CredentialStore>;
using MemoryPreferenceStore = MemoryStore<PreferenceStore>;

} // namespace tesmo
