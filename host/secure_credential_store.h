#pragma once

#include "platform/credential_store.h"

namespace tesmo {

// The session's credential store over the platform keychain (the Secret
// Service on Linux, through QtKeychain). Items live under the service "Tesmo"
// with QtKeychain's default options: readable while the login session is
// unlocked, never written to a plain-text fallback.
class SecureCredentialStore : public CredentialStore
{
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("Tesmo");

    // Listens on the session bus for the keyring coming, going, being locked
    // or unlocked, and tells as availabilityChanged().
    explicit SecureCredentialStore(QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
    // The Secret Service runs and its default keyring is unlocked, or it has
    // none and has not refused to create one since the keyring last changed;
    // or, without one, a KWallet daemon runs (which answers for itself).
    QCoro::Task<bool> canStore() override;

private Q_SLOTS:
    void keyringChanged();

private:
    // QtKeychain's "not found" is believed only when a keychain service is
    // there and its keyring is not locked; otherwise this throws StoreError.
    QCoro::Task<> confirmAbsent();

    bool m_serviceSeen = false;
    bool m_creationRefused = false;
};

} // namespace tesmo
