#pragma once

#include "storage/store_error.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include <functional>

class QDateTime;
class QSqlError;
class QSqlQuery;
class QUrl;

namespace tesmo::service {

// The service's database: a SQLite file, or PostgreSQL for several instances
// (postgresql://…). Every statement binds its values; nothing from a request
// is ever spliced into SQL text.
//
// A statement that meets a database error throws StoreUnavailable. A
// connection found lost is closed and opened again with a growing pause;
// until then every statement throws at once.
class Database : public QObject
{
    Q_OBJECT

public:
    class Transaction;

    Database();
    ~Database() override;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating the folder, the file and the schema as needed) and
    // brings the schema up to date.
    bool open(const QString &path, QString *error);

    // PostgreSQL: other instances may share the database.
    bool isShared() const;
    // False while the database is out of reach.
    bool isAvailable() const;
    // The PostgreSQL schema of the tables; empty for the default one.
    QString schema() const;

    // Opens a connection of its own for a listener and runs `subscribe` on
    // it, now and whenever it is opened again after a loss. It is watched, so
    // that its loss is noticed even when no request comes.
    bool listen(std::function<bool(QSqlDatabase &)> subscribe);

    QSqlQuery prepare(const QString &sql);
    // False (and the loss noticed) when the database failed.
    bool execute(QSqlQuery &q);
    // Throws when the database failed.
    void run(QSqlQuery &q);
    [[noreturn]] void fail();
    // A write that lost to another one (a taken name), not a failing database.
    bool isConflict(const QSqlError &error) const;

Q_SIGNALS:
    // The listener's connection is back after a loss: what was sent in
    // between never reached it.
    void listenerResumed();

private:
    bool openPostgres(const QUrl &url, QString *error);
    bool startSession(QString *error);
    bool startListening();
    QSqlDatabase connection() const;

    quint64 begin();
    void commitTransaction();
    void rollback();

    void checkConnection();
    void lose();
    void reconnect();
    void watch();

    QString m_connection;
    QString m_listenConnection;
    QString m_schema;
    bool m_postgres = false;
    bool m_reopenable = false;
    bool m_down = false;
    // The open transaction's serial, 0 when none is open.
    quint64 m_transaction = 0;
    quint64 m_transactionsBegun = 0;
    int m_retryDelayMs = 0;
    QTimer m_retry;
    QTimer m_watch;
    std::function<bool(QSqlDatabase &)> m_subscribe;
};

// All of a piece of work or none of it. One begun while another is open joins
// it: only the outermost commits, and any one left without commit() (by a
// throw or a return) rolls the whole back.
class Database::Transaction
{
public:
    // Throws StoreUnavailable when the database refuses.
    explicit Transaction(Database &database);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Throws StoreUnavailable when the database refuses (a failed commit is
    // rolled back first) or when the transaction already ended under it: a
    // failed statement or a joined one left uncommitted rolled it back.
    void commit();

private:
    Database &m_database;
    bool m_joined;
    quint64 m_serial;
    bool m_done = false;
};

// Times kept as text: ISO 8601 in UTC, to the millisecond.
QString isoText(const QDateTime &t);
QDateTime fromIsoText(const QString &text);

} // namespace tesmo::service
