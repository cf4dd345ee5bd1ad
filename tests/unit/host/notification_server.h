#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tesmo::test {

// A desktop notification server on its own bus connection, recording what it
// is asked to show.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    explicit NotificationServer(QStringList capabilities, QObject *parent = nullptr)
        : QObject(parent), m_capabilities(std::move(capabilities)),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                     QStringLiteral("notification-server")))
    {}

    ~NotificationServer() override
    {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    bool start()
    {
        return m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllSignals) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QList<Notification> shown;
    QList<uint> closed; // ids closed by CloseNotification, in order
    // Runs inside Notify with the id it gives: signals emitted here leave
    // before the answer, as from a person quicker than the client.
    std::function<void(uint id)> beforeAnswer;

public Q_SLOTS:
    QStringList GetCapabilities() { return m_capabilities; }

    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Tesmo tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test-server");
    }

    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout)
    {
        const uint id = replacesId != 0 ? replacesId : m_nextId++;
        shown.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        Q_EMIT notified();
        if (beforeAnswer)
            beforeAnswer(id);
        return id;
    }

    void CloseNotification(uint id)
    {
        closed.append(id);
        Q_EMIT NotificationClosed(id, 3);
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void ActivationToken(uint id, const QString &token);
    void NotificationClosed(uint id, uint reason);
    // Not exported in any useful way; lets the test wait for a call.
    void notified();

private:
    QStringList m_capabilities;
    QDBusConnection m_connection;
    uint m_nextId = 7;
};

} // namespace tesmo::test
