#pragma once

#include "platform/credential_store.h"

#include <chrono>

namespace tesmo {

// Gives the first read of the keychain a deadline. A locked keyring can wait
// for a password prompt forever; start-up must fail instead of hanging.
// Later operations go straight through: once one read answered, the store
// is unlocked.
class TimeLimitedCredentialStore : public CredentialStore
{
public:
    TimeLimitedCredentialStore(CredentialStore &inner, std::chrono::milliseconds limit);

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
    QCoro::Task<bool> canStore() override;

private:
    CredentialStore &m_inner;
    std::chrono::milliseconds m_limit;
    bool m_answered = false;
};

} // namespace tesmo
