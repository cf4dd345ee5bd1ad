#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tesmo::service {

class Database;

struct AuthorizationCode
{
    QString clientId;
    QString redirectUri;
    qint64 userId = 0;
    QString codeChallenge;
    QDateTime expiresAt;
    bool used = false;
};

// The authorization codes of the code flow, keyed by their hash.
class CodeRepository
{
public:
    explicit CodeRepository(Database &database) : m_database(database) {}

    void insert(const QString &hash, const AuthorizationCode &code);
    // Reads the code and marks it used in one step.
    std::optional<AuthorizationCode> take(const QString &hash, const QDateTime &now);

private:
    Database &m_database;
};

} // namespace tesmo::service
