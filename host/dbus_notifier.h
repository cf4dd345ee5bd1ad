#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QQueue>
#include <QSet>

namespace tesmo {

// Desktop notifications over org.freedesktop.Notifications. The desktop has no
// permission model: notifications are allowed whenever a server answers.
class DBusNotifier : public Notifier
{
    Q_OBJECT

public:
    static inline const QString defaultService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");
    // Notifications of ours the server keeps, as far as we remember them for
    // a click or a replacement: a server that never closes any would
    // otherwise have us remember each for weeks.
    static constexpr int remembered = 4096;

    explicit DBusNotifier(QDBusConnection connection = QDBusConnection::sessionBus(),
                          QString service = defaultService, QObject *parent = nullptr);

    QCoro::Task<bool> initialize() override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<> show(quint32 id, QString title, QString body, QString payload) override;
    void close(quint32 id) override;

    // Escapes the characters that the notification markup subset interprets.
    static QString escapeMarkup(const QString &text);

Q_SIGNALS:
    // The desktop's token for raising our window, just before activated().
    void activationToken(const QString &token);

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);
    void onActivationToken(uint serverId, const QString &token);

private:
    struct Request
    {
        QString title;
        QString body;
        QString payload;
    };
    // What the server said about one of its ids before we knew the id.
    struct EarlyClick
    {
        QString token;
        bool clicked = false;
        bool closed = false;
    };

    QDBusMessage call(const QString &method) const;
    // One Notify, waiting for the server's id so that the next one replaces it.
    QCoro::Task<> notify(quint32 id, Request request);
    void activate(const QString &token, const QString &payload);
    void onOwnerChanged();

    QDBusConnection m_connection;
    QString m_service;
    QDBusServiceWatcher m_watcher;
    // Counts the servers seen: an answer from one that has gone since names
    // an id the next one may give to anybody.
    quint64 m_server = 0;
    bool m_ready = false;
    // Unknown until the server lists its capabilities; escaping is the safe guess.
    bool m_bodyMarkup = true;
    void rememberLatest(quint32 id);

    QHash<quint32, uint> m_serverIds;  // our id -> the server's id
    QQueue<quint32> m_order;           // our ids as they were first shown, oldest first
    QHash<uint, QString> m_payloads;   // the server's id -> payload
    QHash<uint, QString> m_tokens;     // the server's id -> its activation token
    QSet<quint32> m_sending;           // our ids with a Notify in flight
    QHash<quint32, Request> m_waiting; // our id -> the latest show asked meanwhile
    QSet<quint32> m_closing;           // our ids to close once their Notify is answered
    // The server may report a click before we have read its answer to the
    // Notify: clicks on ids not yet known are kept while any id is sending.
    QHash<uint, EarlyClick> m_early; // the server's id -> what came before its answer
};

} // namespace tesmo
