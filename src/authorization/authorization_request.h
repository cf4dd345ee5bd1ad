#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace tesmo {

// A validated `tesmo://authorize` link: OAuth 2.0 authorization code + PKCE S256.
// Immutable; made only by tryParse. Holds no secret.
class AuthorizationRequest
{
public:
    static std::optional<AuthorizationRequest> tryParse(const QUrl &uri);

    const QString &clientId() const { return m_clientId; }
    const QUrl &redirectUri() const { return m_redirectUri; }
    // The normalised text form sent to the service in every call.
    QString redirectUriText() const;
    const QString &state() const { return m_state; }
    const QString &codeChallenge() const { return m_codeChallenge; }
    const QString &codeChallengeMethod() const { return m_codeChallengeMethod; }
    const QString &mode() const { return m_mode; }
    const std::optional<QString> &username() const { return m_username; }
    const std::optional<QString> &email() const { return m_email; }

    bool isQuickCreate() const;
    QJsonObject toJson() const;
    QJsonObject toQuickAccountJson(const QString &password) const;
    QUrl errorCallback() const;

    bool operator==(const AuthorizationRequest &) const = default;

private:
    AuthorizationRequest() = default;
    QUrl callback(const QList<QPair<QString, QString>> &parameters) const;

    QString m_clientId;
    QUrl m_redirectUri;
    QString m_state;
    QString m_codeChallenge;
    QString m_codeChallengeMethod;
    QString m_mode;
    std::optional<QString> m_username;
    std::optional<QString> m_email;
};

} // namespace tesmo
