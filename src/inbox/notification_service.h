#pragma once

#include "message.h"
#include "notifier.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringView>

#include <functional>

namespace tesmo {

// The one presenter of desktop notifications for new messages. A click on any
// of them runs the open action (bringing the main window forward).
class NotificationService : public QObject
{
    Q_OBJECT

public:
    static NotificationService &instance();

    // Sets the notifier up and asks for permission. Notifications are shown
    // only when both succeed; the answer holds for the rest of the run.
    QCoro::Task<> initialize(Notifier &notifier, std::function<void()> openAction);

    bool isEnabled() const { return m_enabled; }

    // Does nothing while disabled.
    QCoro::Task<> showMessage(Message message);
    // Messages that arrived while nothing listened.
    QCoro::Task<> announce(QList<Message> missed);
    // The message was read or deleted.
    void withdraw(const QString &messageId);

    // 32-bit FNV-1a over the UTF-16 code units, kept to 31 bits at every step.
    static quint32 notificationId(QStringView key);

private:
    using QObject::QObject;

    QPointer<Notifier> m_notifier;
    std::function<void()> m_openAction;
    bool m_enabled = false;
};

} // namespace tesmo
