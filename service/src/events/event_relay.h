#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QSqlDatabase;

namespace tesmo::service {

class Database;
class EventHub;
class MessageRepository;

// Carries events to the streams of every instance: through the database's
// NOTIFY when it is shared, straight to this instance's hub when it is not or
// when the database cannot send. Every instance, this one included, delivers
// what the database relays.
class EventRelay : public QObject
{
    Q_OBJECT

public:
    EventRelay(Database &database, MessageRepository &messages, EventHub &hub,
               QObject *parent = nullptr);

    // On a shared database, listens for the events of every instance. False
    // when it cannot.
    bool start();

    void publish(qint64 userId, const QByteArray &type, const QJsonObject &data);
    // Ends the streams of one sign-in.
    void closeFamily(const QString &family);

private:
    QString channel() const;
    // False when the event could not be sent.
    bool notify(const QByteArray &payload);
    bool subscribe(QSqlDatabase &connection);
    void deliver(const QByteArray &payload);

    Database &m_database;
    MessageRepository &m_messages;
    EventHub &m_hub;
    bool m_subscribed = false;
};

} // namespace tesmo::service
