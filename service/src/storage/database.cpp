#include "storage/database.h"

#include "base/secrets.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace tesmo::service {

namespace {

// How long a lost connection waits before the next attempt to open it.
constexpr int firstRetryMs = 500;
constexpr int lastRetryMs = 10000;
// The listener's connection has no requests to notice its loss: it is asked.
constexpr int watchIntervalMs = 2000;

} // namespace

Database::Database()
    : m_connection(QStringLiteral("tesmo-store-") + secrets::randomHex(8)),
      m_listenConnection(m_connection + QStringLiteral("-events")), m_retryDelayMs(firstRetryMs)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Database::reconnect);
    m_watch.setInterval(watchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &Database::watch);
}

Database::~Database()
{
    for (const QString &name : {m_listenConnection, m_connection}) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool Database::isShared() const
{
    return m_postgres;
}

bool Database::isAvailable() const
{
    return !m_down;
}

QString Database::schema() const
{
    return m_schema;
}

bool Database::listen(std::function<bool(QSqlDatabase &)> subscribe)
{
    m_subscribe = std::move(subscribe);
    QSqlDatabase::cloneDatabase(m_connection, m_listenConnection);
    if (!startListening())
        return false;
    m_watch.start();
    return true;
}

bool Database::startListening()
{
    QSqlDatabase db = QSqlDatabase::database(m_listenConnection, false);
    if (!db.isOpen() && !db.open())
        return false;
    return m_subscribe(db);
}

void Database::watch()
{
    if (m_down)
        return;
    QSqlQuery q(QSqlDatabase::database(m_listenConnection, false));
    if (!q.exec(QStringLiteral("SELECT 1")))
        lose();
}

quint64 Database::begin()
{
    if (m_down)
        throw StoreUnavailable();
    if (!connection().transaction())
        fail();
    m_transaction = ++m_transactionsBegun;
    return m_transaction;
}

void Database::commitTransaction()
{
    m_transaction = 0;
    QSqlDatabase db = connection();
    if (!db.commit()) {
        db.rollback();
        fail();
    }
}

void Database::rollback()
{
    if (m_transaction == 0)
        return;
    m_transaction = 0;
    connection().rollback();
}

QSqlQuery Database::prepare(const QString &sql)
{
    if (m_down)
        throw StoreUnavailable();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(sql);
    return q;
}

bool Database::execute(QSqlQuery &q)
{
    if (q.exec())
        return true;
    checkConnection();
    return false;
}

void Database::run(QSqlQuery &q)
{
    if (!q.exec())
        fail();
}

void Database::fail()
{
    checkConnection();
    throw StoreUnavailable();
}

bool Database::isConflict(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    // PostgreSQL's integrity class; SQLite's SQLITE_CONSTRAINT, plain or extended.
    if (m_postgres)
        return code.startsWith(QLatin1String("23"));
    return code == QLatin1String("19") || code == QLatin1String("2067") ||
           code == QLatin1String("1555");
}

void Database::checkConnection()
{
    if (m_down)
        return;
    // A failed statement ends the transaction it was in; what failed it may
    // be the connection itself.
    rollback();
    QSqlDatabase db = connection();
    QSqlQuery probe(db);
    if (!db.isOpen() || !probe.exec(QStringLiteral("SELECT 1")))
        lose();
}

void Database::lose()
{
    if (m_down)
        return;
    m_down = true;
    m_transaction = 0;
    m_watch.stop();
    for (const QString &name : {m_connection, m_listenConnection}) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    if (m_reopenable)
        m_retry.start(m_retryDelayMs);
}

void Database::reconnect()
{
    QSqlDatabase db = connection();
    QString error;
    const bool listening = bool(m_subscribe);
    if (db.open() && startSession(&error) && (!listening || startListening())) {
        m_down = false;
        m_retryDelayMs = firstRetryMs;
        if (listening) {
            m_watch.start();
            Q_EMIT listenerResumed();
        }
        return;
    }
    db.close();
    QSqlDatabase::database(m_listenConnection, false).close();
    m_retryDelayMs = std::min(m_retryDelayMs * 2, lastRetryMs);
    m_retry.start(m_retryDelayMs);
}

Database::Transaction::Transaction(Database &database)
    : m_database(database), m_joined(database.m_transaction != 0),
      m_serial(m_joined ? database.m_transaction : database.begin())
{}

Database::Transaction::~Transaction()
{
    if (!m_done && m_database.m_transaction == m_serial)
        m_database.rollback();
}

void Database::Transaction::commit()
{
    m_done = true;
    if (m_database.m_transaction != m_serial)
        throw StoreUnavailable();
    if (!m_joined)
        m_database.commitTransaction();
}

QString isoText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime fromIsoText(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace tesmo::service
