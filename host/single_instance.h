#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace tesmo {

// One running client per user. A later launch hands its link (or, without one,
// a request to come forward) to the running instance over a local socket that
// only the same user can reach, and exits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Primary,    // this process listens; others forward to it
        Forwarded,  // a running instance took the message; this process should exit
        Alone,      // neither (the socket belongs to someone else): run unconnected
        Refused,    // the link is past maxLinkBytes; nothing was sent
        Unanswered, // a running instance was reached but did not take the message
    };
    Q_ENUM(Outcome)

    // Of UTF-8, for the link and for the activation token alike. A link is a
    // URL; anything longer is not one of ours.
    static constexpr qint64 maxLinkBytes = 1024 * 1024;

    // In the user's runtime folder when there is one, else in the temp folder;
    // the user id is part of the name either way.
    static QString defaultServerName();

    explicit SingleInstance(QString serverName = defaultServerName(), QObject *parent = nullptr);

    // What a later launch without a link asks of the running instance: to come
    // forward, or nothing (a start in the tray finds the program running).
    enum class Request
    {
        Show,
        Nothing,
    };

    // Blocks for at most a few seconds; meant to run before the event loop.
    Outcome claim(const QString &link, Request request = Request::Show);

    const QString &serverName() const { return m_serverName; }

Q_SIGNALS:
    // The later launch's XDG_ACTIVATION_TOKEN, just before its link or show request.
    void activationToken(const QString &token);
    void linkReceived(const QString &link);
    void showRequested();

private:
    enum class Delivery
    {
        Delivered,
        NoServer,   // nobody listens: the socket file may be stale
        Unanswered, // someone listens but did not acknowledge
        Foreign,
    };
    // An empty link asks the running instance to come forward, unless quiet.
    Delivery forward(const QByteArray &link, bool quiet) const;
    bool listen();
    void onNewConnection();

    QString m_serverName;
    QLocalServer m_server;
};

} // namespace tesmo
