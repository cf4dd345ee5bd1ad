#include "storage/user_repository.h"

#include "base/secrets.h"
#include "storage/database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

namespace {

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> textOrNone(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace

std::optional<User> UserRepository::one(QLatin1StringView where, const QVariant &value)
{
    QSqlQuery q = m_database.prepare(
        QStringLiteral("SELECT id, account, username, email, display_name, password_hash "
                       "FROM users ") +
        where);
    q.addBindValue(value);
    m_database.run(q);
    if (!q.next())
        return std::nullopt;
    User user;
    user.id = q.value(0).toLongLong();
    user.account = q.value(1).toString();
    user.username = textOrNone(q.value(2));
    user.email = textOrNone(q.value(3));
    user.displayName = textOrNone(q.value(4));
    user.passwordHash = q.value(5).toString().toUtf8();
    return user;
}

std::optional<User> UserRepository::byId(qint64 id)
{
    return one(QLatin1StringView("WHERE id = ?"), id);
}

std::optional<User> UserRepository::byAccount(const QString &account)
{
    return one(QLatin1StringView("WHERE account = ?"), account);
}

std::optional<User> UserRepository::byEmail(const QString &email)
{
    return one(m_database.isShared() ? QLatin1StringView("WHERE lower(email) = lower(?)")
                                     : QLatin1StringView("WHERE email = ?"),
               email);
}

std::optional<User> UserRepository::byUsername(const QString &username)
{
    return one(m_database.isShared() ? QLatin1StringView("WHERE lower(username) = lower(?)")
                                     : QLatin1StringView("WHERE username = ?"),
               username);
}

std::optional<User> UserRepository::create(const std::optional<QString> &username,
                                           const std::optional<QString> &email,
                                           const std::optional<QString> &displayName,
                                           const QByteArray &passwordHash, const QDateTime &now)
{
    if (username && byUsername(*username))
        return std::nullopt;
    if (email && byEmail(*email))
        return std::nullopt;
    // A clash of random account numbers is rare; try again with a new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString account = secrets::randomAccountNumber();
        if (byAccount(account))
            continue;
        QSqlQuery q = m_database.prepare(
            QStringLiteral("INSERT INTO users (account, username, email, display_name, "
                           "password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?) RETURNING id"));
        q.addBindValue(account);
        q.addBindValue(optionalText(username));
        q.addBindValue(optionalText(email));
        q.addBindValue(optionalText(displayName));
        q.addBindValue(QString::fromUtf8(passwordHash));
        q.addBindValue(isoText(now));
        if (!q.exec()) {
            if (!m_database.isConflict(q.lastError()))
                m_database.fail();
            if (byAccount(account))
                continue;
            // The name was taken in the meantime (by another instance): the
            // caller tells which.
            return std::nullopt;
        }
        if (!q.next())
            m_database.fail();
        const qint64 id = q.value(0).toLongLong();
        q.finish();
        return byId(id);
    }
    return std::nullopt;
}

} // namespace tesmo::service
