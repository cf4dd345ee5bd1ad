#include "store.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

Store::Store()
{
    connect(&m_database, &Database::listenerResumed, this, &Store::eventsResumed);
}

QString Store::channel() const
{
    const QString schema = m_database.schema();
    return QStringLiteral("tesmo_events") + (schema.isEmpty() ? QString() : u'_' + schema);
}

bool Store::notify(const QByteArray &payload)
{
    if (!m_database.isAvailable())
        return false;
    QSqlQuery q = m_database.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    q.addBindValue(channel());
    q.addBindValue(QString::fromUtf8(payload));
    return m_database.execute(q);
}

bool Store::listen(QObject *context, std::function<void(const QByteArray &)> handler)
{
    m_listenContext = context;
    m_listenHandler = std::move(handler);
    return m_database.listen([this](QSqlDatabase &connection) { return subscribe(connection); });
}

bool Store::subscribe(QSqlDatabase &connection)
{
    QSqlDriver *driver = connection.driver();
    if (!driver->subscribeToNotification(channel()))
        return false;
    // The driver outlives a close and open: connect to it once.
    if (!m_notificationsConnected) {
        m_notificationsConnected = true;
        QObject::connect(
            driver, &QSqlDriver::notification, m_listenContext,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (name != channel() || !m_listenHandler)
                    return;
                try {
                    m_listenHandler(payload.toString().toUtf8());
                } catch (const StoreUnavailable &) {
                    // Lost here; the streams end when the database is back.
                }
            });
    }
    return true;
}

} // namespace tesmo::service
