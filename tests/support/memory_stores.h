#pragma once

#include "platform/credential_store.h"
#include "platform/preference_store.h"

#include <QCoroTimer>
#include <QMap>
#include <QStringList>

#include <utility>

namespace tesmo {

// In-memory stores for tests, benchmarks and the screenshot tool. `failWith`
// makes every later operation throw, to exercise the callers' failure paths;
// `writable` false refuses writes and removals only, as a locked keychain does.
template <typename Interface> class MemoryStore : public Interface
{
public:
    QMap<QString, QString> items;
    QStringList log; // "read key", "write key", "remove key", in call order
    std::optional<QString> failWith;
    bool writable = true;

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
        checkWritable();
        items.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(const QString &key) override
    {
        log << QStringLiteral("remove ") + key;
        checkWritable();
        items.remove(key);
        co_return;
    }

private:
    void check() const
    {
        if (failWith)
            throw StoreError(failWith->toStdString());
    }
    void checkWritable() const
    {
        check();
        if (!writable)
            throw StoreError("the store cannot be written now");
    }
};

class MemoryCredentialStore : public MemoryStore<CredentialStore>
{
public:
    // The next canStore() answers only once `canStoreHeld` is cleared, as a
    // keychain busy elsewhere; `heldAnswered` tells that it has.
    bool holdNextCanStore = false;
    bool canStoreHeld = false;
    bool heldAnswered = false;
    QCoro::Task<bool> canStore() override
    {
        if (std::exchange(holdNextCanStore, false)) {
            canStoreHeld = true;
            while (canStoreHeld)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            heldAnswered = true;
        }
        co_return writable && !failWith;
    }
    // Makes the store writable or not, telling its listeners as the keychain
    // does when it comes back.
    void setWritable(bool value)
    {
        writable = value;
        Q_EMIT availabilityChanged();
    }
};
using MemoryPreferenceStore = MemoryStore<PreferenceStore>;

} // namespace tesmo
