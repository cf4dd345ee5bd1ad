#pragma once

#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/fifo_turn.h"
#include "platform/preference_store.h"
#include "platform/timers.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace tesmo {

// The signed-in user's two tokens and the time they were last renewed. Values
// change only through save() and clear(); changed() fires once afterwards.
// The service has rotated the old pair by the time save() is called, so a
// pair the keychain refuses is kept and used all the same, and written as
// soon as the keychain can take it.
class Session : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)

public:
    static inline const QString accessTokenKey = QStringLiteral("access_token");
    static inline const QString refreshTokenKey = QStringLiteral("refresh_token");
    static inline const QString lastRenewedAtKey = QStringLiteral("session_last_renewed_at");

    // The clock and the timers are always passed in: a forgotten one does not
    // build, rather than reading the system's in a test.
    Session(CredentialStore &store, PreferenceStore &preferences, const Clock &clock,
            const Timers &timers, std::optional<QString> accessToken = {},
            std::optional<QString> refreshToken = {}, std::optional<QDateTime> lastRenewedAt = {},
            QObject *parent = nullptr);

    // Reads the secure store, migrating a session left in the preference store.
    static QCoro::Task<std::unique_ptr<Session>> load(CredentialStore &store,
                                                      PreferenceStore &preferences,
                                                      const Clock &clock, const Timers &timers);

    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    const std::optional<QDateTime> &lastRenewedAt() const { return m_lastRenewedAt; }

    bool isSignedIn() const;
    bool needsDailyRenewal() const;
    // The pair in use is not in the keychain yet.
    bool hasUnsavedPair() const { return m_unsaved; }
    // Whether the keychain would take a new pair now.
    QCoro::Task<bool> canStore();

    // Never fails for the keychain: what it refuses is retried.
    QCoro::Task<> save(QString accessToken, QString refreshToken);
    // A refreshed pair: kept only while `replacing` is still the refresh
    // token once the store's turn comes (a sign-out queued before it wins).
    // True when kept.
    QCoro::Task<bool> saveRefreshed(QString accessToken, QString refreshToken, QString replacing);
    // Fails, the values kept, when a store cannot delete the pair.
    QCoro::Task<> clear();

    // While a pair is unsaved, how long until it is written again unless the
    // keychain tells it is back first.
    static constexpr std::chrono::seconds unsavedRetryDelay{30};
    // Failed writes, the first one included, after which the failure counts
    // as lasting (a minute at the retry delay). A keyring daemon restarting
    // or a disk briefly full is over by then; a keychain that is locked or
    // refused a new keyring, or a plain-text copy that cannot be removed,
    // waits for the user, and timed writes would only fail again (or prompt
    // again). From then on the pair is written when the keychain tells it
    // changed, or with the next pair.
    static constexpr int lastingFailureWrites = 3;

    static QCoro::Task<> clearLegacySession(PreferenceStore &preferences);

    // UTC, millisecond fraction, trailing "Z".
    static QString formatTimestamp(const QDateTime &instant);
    // Any fraction length; none when the text is not an ISO 8601 instant.
    static std::optional<QDateTime> parseTimestamp(const QString &text);

    // Which store a lasting failure was last met in.
    enum class SaveFailure
    {
        // The pair is not in the keychain: the next start cannot sign in.
        Keychain,
        // The keychain holds the pair; a plain-text copy an earlier version
        // left in the preference store could not be removed.
        Preferences
    };
    Q_ENUM(SaveFailure)

Q_SIGNALS:
    void changed();
    // The keychain may take writes again.
    void storeAvailabilityChanged();
    // Writing the pair has failed lastingFailureWrites times. Once, until a
    // write succeeds or the session is cleared.
    void saveFailed(tesmo::Session::SaveFailure failure);

private:
    QCoro::Task<bool> keep(QString accessToken, QString refreshToken,
                           std::optional<QString> replacing);
    QCoro::Task<> writeUnsaved();
    QCoro::Task<> retryUnsaved();
    void unsavedWriteFailed(SaveFailure failure);

    CredentialStore &m_store;
    PreferenceStore &m_preferences;
    const Clock &m_clock;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_lastRenewedAt;
    bool m_unsaved = false;
    int m_failedWrites = 0;
    std::unique_ptr<OneShotTimer> m_retryTimer;
    // Store operations run one at a time: a retried write must not land after
    // a clear.
    FifoTurn m_storeTurn;
};

} // namespace tesmo
