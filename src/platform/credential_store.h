#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <stdexcept>

namespace tesmo {

// Thrown by store adapters; the session lets it reach its caller unchanged.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A persistent text store whose items outlive the program (the platform keychain).
class CredentialStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
    // Whether a write would be taken now: a keychain that is gone or locked
    // cannot, and asking it to might only raise a password prompt. Never throws.
    virtual QCoro::Task<bool> canStore() = 0;

Q_SIGNALS:
    // The keychain may have become able to store again (it came back or was
    // unlocked); ask canStore().
    void availabilityChanged();
};

} // namespace tesmo
