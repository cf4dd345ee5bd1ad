#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QDateTime;

namespace tesmo::service {

class Database;

struct Application
{
    QString clientId;
    QString name;
    QString description;
};

// Client applications, their sending keys (by hash) and the return addresses
// they registered.
class ApplicationRepository
{
public:
    explicit ApplicationRepository(Database &database) : m_database(database) {}

    // False when the client id is taken.
    bool create(const Application &app, const QStringList &redirectUris, const QString &keyHash,
                const QDateTime &now);
    std::optional<Application> byClientId(const QString &clientId);
    std::optional<Application> byKeyHash(const QString &keyHash);
    bool setKeyHash(const QString &clientId, const QString &keyHash);
    bool hasRedirectUri(const QString &clientId, const QString &uri);
    QStringList redirectUris(const QString &clientId);
    // Rewrites every registered return address in its normal form (the one
    // the client sends), so that addresses stored as typed match.
    void normaliseRedirectUris();

private:
    // An address already there stays as it is.
    void insertRedirectUri(const QString &clientId, const QString &uri);

    Database &m_database;
};

} // namespace tesmo::service
