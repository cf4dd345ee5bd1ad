#pragma once

#include "clock.h"
#include "credential_store.h"
#include "preference_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

namespace tesmo {

// The signed-in user's two tokens and the time they were last stored. Values
// change only through save() and clear(); changed() fires once afterwards.
class Session : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)

public:
    static inline const QString accessTokenKey = QStringLiteral("access_token");
    static inline const QString refreshTokenKey = QStringLiteral("refresh_token");
    static inline const QString lastRenewedAtKey = QStringLiteral("session_last_renewed_at");

    Session(CredentialStore &store, PreferenceStore &preferences,
            std::optional<QString> accessToken = {}, std::optional<QString> refreshToken = {},
            std::optional<QDateTime> lastRenewedAt = {}, const Clock &clock = Clock::system(),
            QObject *parent = nullptr);

    // Reads the secure store, migrating a session left in the preference store.
    static QCoro::Task<std::unique_ptr<Session>> load(CredentialStore &store,
                                                      PreferenceStore &preferences,
                                                      const Clock &clock = Clock::system());

    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    const std::optional<QDateTime> &lastRenewedAt() const { return m_lastRenewedAt; }

    bool isSignedIn() const;
    bool needsDailyRenewal() const;
    const Clock &clock() const { return m_clock; }

    QCoro::Task<> save(QString accessToken, QString refreshToken);
    QCoro::Task<> clear();

    static QCoro::Task<> clearLegacySession(PreferenceStore &preferences);

    // UTC, millisecond fraction, trailing "Z".
    static QString formatTimestamp(const QDateTime &instant);
    // Any fraction length; none when the text is not an ISO 8601 instant.
    static std::optional<QDateTime> parseTimestamp(const QString &text);

Q_SIGNALS:
    void changed();

private:
    CredentialStore &m_store;
    PreferenceStore &m_preferences;
    const Clock &m_clock;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_lastRenewedAt;
};

} // namespace tesmo
