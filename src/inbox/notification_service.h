#pragma once

#include "api/message.h"
#include "platform/clock.h"
#include "platform/notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace tesmo {

// The presenter of desktop notifications for new messages, one per program
// (the application owns it), and the signed-in run's ledger of what was
// announced: a message is announced at most once, alone or counted in the one
// summary notification. A click on any of them runs the open action (bringing
// the main window forward).
//
// Messages that arrive faster than a person reads them (a fourth within two
// seconds), and more than three found after time away, are counted in the
// summary instead ("N 条新消息", replaced in place). It counts the unread
// messages announced only through it, from bursts and time away alike, and is
// withdrawn when the last of them is read or deleted.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    // Bursts are timed on `clock`'s monotonic milliseconds.
    explicit NotificationService(const Clock &clock, QObject *parent = nullptr);

    // Sets the notifier up and asks for permission. Notifications are shown
    // only when both succeed; both are asked again whenever a notification
    // server comes or goes. Forgets earlier arrivals and what was announced
    // before.
    QCoro::Task<> initialize(Notifier &notifier, std::function<void()> openAction);

    bool isEnabled() const { return m_enabled; }

    // The signed-in run: what an inbox announces belongs to the run it began in.
    quint64 run() const { return m_run; }
    // Signed out: closes every notification of the run, drops those not yet
    // handed to the desktop and forgets the ledger. A new run begins.
    void endRun();

    // A message that arrived live. Does nothing while disabled.
    QCoro::Task<> showMessage(Message message);

    // A message that was read or deleted leaves the summary's count; at zero
    // the summary goes.
    void withdraw(const QString &messageId);

    // Time away. A gap (the stream lost, the inbox gone) begins once a first
    // page of the run has landed; it ends with the first page asked after it.
    void beginGap();
    // Numbers a first-page request as it leaves.
    quint64 firstPageAsked();
    struct GapEnd
    {
        std::optional<QDateTime> newestBefore;
        QSet<QString> seenBefore;
    };
    // A first page landed: the gap it ends, if any.
    std::optional<GapEnd> firstPageLanded(quint64 asked, const QList<Message> &items);
    // What of `items` arrived during the gap: unread, newer than anything
    // known before it, never seen nor announced.
    QList<Message> missedIn(const GapEnd &gap, const QList<Message> &items) const;
    // Announces `missed`: one by one when at most three, else in the summary;
    // `more`: there were more than these (the summary says "99+").
    // Does nothing while disabled.
    QCoro::Task<> announce(QList<Message> missed, bool more = false);

    // 32-bit FNV-1a over the UTF-16 code units, kept to 31 bits at every step.
    static quint32 notificationId(QStringView key);

    // The id every summary notification is shown with, so each replaces the last.
    static quint32 summaryId();

    static constexpr qint64 burstWindowMs = 2000;
    // Messages within the window that are still shown one by one.
    static constexpr int burstThreshold = 3;
    // Keys of announced messages kept to skip them in a later announce.
    static constexpr int announcedMemory = 4096;
    // Ids of messages seen in the run, kept to tell them from new ones.
    static constexpr int seenMemory = 4096;
    // The summary counts exactly up to this.
    static constexpr int summaryLimit = 99;

private:
    struct Shown
    {
        quint32 id;
        QString title;
        QString body;
        QString payload;
    };

    static QString keyOf(const Message &message);
    static Shown alone(const Message &message);
    Shown summary() const;
    void remember(const QString &key, bool gathered);
    // A message the run has seen (on a page, or live): never new after a gap.
    void noteSeen(const Message &message);
    // Drops arrivals older than the window and closes a burst that went quiet.
    void forgetBefore(qint64 now);
    QCoro::Task<> present(QList<Shown> notifications);
    void forget();
    // Asks the notifier whether it is ready and allowed; the latest asking wins.
    QCoro::Task<> probe();

    QPointer<Notifier> m_notifier;
    std::function<void()> m_openAction;
    const Clock &m_clock;
    bool m_enabled = false;
    quint64 m_probe = 0;
    quint64 m_run = 1;

    QQueue<qint64> m_arrivals; // within the last burstWindowMs
    bool m_burstOpen = false;
    QSet<QString> m_summarised; // keys counted by the summary
    bool m_summaryMore = false; // and more than those
    QSet<quint32> m_shown;      // ids shown in this run, the last announcedMemory of them
    QQueue<quint32> m_shownOrder;

    QHash<QString, bool> m_announced; // key -> gathered into the summary
    QQueue<QString> m_announcedOrder;

    bool m_baseline = false; // a first page of the run has landed
    std::optional<QDateTime> m_newestKnown;
    QSet<QString> m_seen; // ids, the last seenMemory of them
    QQueue<QString> m_seenOrder;
    quint64 m_asked = 0;
    struct Gap
    {
        quint64 after = 0; // pages asked up to this one do not end it
        std::optional<QDateTime> newest;
        QSet<QString> seen;
    };
    std::optional<Gap> m_gap;
};

} // namespace tesmo
