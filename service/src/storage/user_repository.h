#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QDateTime;
class QVariant;

namespace tesmo::service {

class Database;

struct User
{
    qint64 id = 0;
    QString account;
    std::optional<QString> username;
    std::optional<QString> email;
    std::optional<QString> displayName;
    QByteArray passwordHash;
};

// Accounts. E-mail addresses and user names match without case.
class UserRepository
{
public:
    explicit UserRepository(Database &database) : m_database(database) {}

    std::optional<User> byId(qint64 id);
    std::optional<User> byAccount(const QString &account);
    std::optional<User> byEmail(const QString &email);
    std::optional<User> byUsername(const QString &username);
    // None when the e-mail or user name is taken.
    std::optional<User> create(const std::optional<QString> &username,
                               const std::optional<QString> &email,
                               const std::optional<QString> &displayName,
                               const QByteArray &passwordHash, const QDateTime &now);

private:
    std::optional<User> one(QLatin1StringView where, const QVariant &value);

    Database &m_database;
};

} // namespace tesmo::service
