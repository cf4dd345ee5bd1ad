#pragma once

#include "api/message.h"
#include "platform/notifier.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace tesmo {

// The presenter of desktop notifications for new messages, one per program
// (the application owns it). A click on any of them runs the open action
// (bringing the main window forward).
//
// Messages that arrive faster than a person reads them (a fourth within two
// seconds) are counted in one summary notification instead, replaced in place
// until two seconds pass without a new message.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Sets the notifier up and asks for permission. Notifications are shown
    // only when both succeed; the answer holds for the rest of the run.
    // Forgets earlier arrivals and what was announced before.
    QCoro::Task<> initialize(Notifier &notifier, std::function<void()> openAction);

    bool isEnabled() const { return m_enabled; }

    // Does nothing while disabled.
    QCoro::Task<> showMessage(Message message);

    // A message that was read or deleted leaves the count of a summary that is
    // still growing.
    void withdraw(const QString &messageId);

    // Messages that arrived while no stream was live: those not yet announced
    // in this run, one by one when at most three, else in one summary.
    // Does nothing while disabled.
    QCoro::Task<> announce(QList<Message> missed);

    // Milliseconds of a monotonic clock; tests drive it instead of waiting.
    void setElapsedClock(std::function<qint64()> elapsedMs);

    // 32-bit FNV-1a over the UTF-16 code units, kept to 31 bits at every step.
    static quint32 notificationId(QStringView key);

    // The id every summary notification is shown with, so each replaces the last.
    static quint32 summaryId();

    static constexpr qint64 burstWindowMs = 2000;
    // Messages within the window that are still shown one by one.
    static constexpr int burstThreshold = 3;
    // Keys of announced messages kept to skip them in a later announce.
    static constexpr int announcedMemory = 4096;

private:
    struct Shown
    {
        quint32 id;
        QString title;
        QString body;
        QString payload;
    };

    static qint64 steadyMs();
    static QString keyOf(const Message &message);
    static Shown alone(const Message &message);
    Shown summary(qsizetype count) const;
    void remember(const QString &key, bool gathered);
    // Drops arrivals older than the window and closes a burst that went quiet.
    void forgetBefore(qint64 now);
    QCoro::Task<> present(QList<Shown> notifications);

    QPointer<Notifier> m_notifier;
    std::function<void()> m_openAction;
    std::function<qint64()> m_elapsedMs = &NotificationService::steadyMs;
    bool m_enabled = false;

    QQueue<qint64> m_arrivals; // within the last burstWindowMs
    bool m_burstOpen = false;
    QStringList m_gathered; // keys counted by the open burst's summary
    bool m_summaryShown = false;

    QHash<QString, bool> m_announced; // key -> gathered into a summary
    QQueue<QString> m_announcedOrder;
};

} // namespace tesmo
