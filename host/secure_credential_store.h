#pragma once

#include "credential_store.h"

namespace tesmo {

// The session's credential store over the platform keychain (the Secret
// Service on Linux, through QtKeychain). Items live under the service "Tesmo"
// with QtKeychain's default options: readable while the login session is
// unlocked, never written to a plain-text fallback.
class SecureCredentialStore : public CredentialStore
{
public:
    static inline const QString serviceName = QStringLiteral("Tesmo");

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

private:
    // QtKeychain's "not found" is believed only when a keychain service is
    // there and its keyring is not locked; otherwise this throws StoreError.
    QCoro::Task<> confirmAbsent();

    bool m_serviceSeen = false;
};

} // namespace tesmo
