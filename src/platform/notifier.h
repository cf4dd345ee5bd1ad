#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace tesmo {

// The desktop notification service.
class Notifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // True when the service is reachable and ready; asked again after each
    // serverChanged().
    virtual QCoro::Task<bool> initialize() = 0;
    // True when the user allows alerts (always, where the desktop has no permission model).
    virtual QCoro::Task<bool> requestPermission() = 0;
    // `id` identifies the notification: showing the same id again replaces it.
    virtual QCoro::Task<> show(quint32 id, QString title, QString body, QString payload) = 0;
    // Takes notification `id` off the desktop; a show of it not yet handed
    // over is dropped.
    virtual void close(quint32 id) = 0;

Q_SIGNALS:
    // The user clicked a notification of ours.
    void activated(const QString &payload);
    // A server came or went: desktops start theirs when they please, often
    // after the programs of the session.
    void serverChanged();
};

} // namespace tesmo
