#pragma once

#include <QCoroTask>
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
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
};

} // namespace tesmo
