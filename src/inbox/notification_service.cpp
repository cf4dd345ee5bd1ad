#include "inbox/notification_service.h"

#include "session/session.h"

#include <QSet>

#include <chrono>

namespace tesmo {

NotificationService::NotificationService(const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{}

QCoro::Task<> NotificationService::initialize(Notifier &notifier, std::function<void()> openAction)
{
    if (m_notifier)
        disconnect(m_notifier, nullptr, this, nullptr);
    m_enabled = false;
    m_notifier = &notifier;
    m_openAction = std::move(openAction);
    forget();
    connect(&notifier, &Notifier::activated, this, [this](const QString &) {
        if (m_openAction)
            m_openAction();
    });

    // Started with the session, the program may be up before the desktop's
    // server, which may also be restarted or replaced: the answer follows it.
    connect(&notifier, &Notifier::serverChanged, this, [this] { probe(); });
    co_await probe();
}

QCoro::Task<> NotificationService::probe()
{
    const quint64 attempt = ++m_probe;
    m_enabled = false;
    QPointer<Notifier> target = m_notifier;
    QPointer<NotificationService> self(this);
    const bool ready = co_await target->initialize();
    if (!self || !ready || !target || m_notifier != target || attempt != m_probe)
        co_return;
    const bool granted = co_await target->requestPermission();
    if (self && m_notifier == target && attempt == m_probe)
        m_enabled = granted;
}

void NotificationService::forget()
{
    m_arrivals.clear();
    m_burstOpen = false;
    m_summarised.clear();
    m_summaryMore = false;
    m_shown.clear();
    m_shownOrder.clear();
    m_announced.clear();
    m_announcedOrder.clear();
    m_baseline = false;
    m_newestKnown.reset();
    m_seen.clear();
    m_seenOrder.clear();
    m_gap.reset();
}

void NotificationService::endRun()
{
    // Shows still on their way check the run before each is handed over.
    ++m_run;
    if (m_notifier) {
        for (const quint32 id : std::as_const(m_shown))
            m_notifier->close(id);
    }
    forget();
}

QCoro::Task<> NotificationService::showMessage(Message message)
{
    noteSeen(message);
    if (!m_enabled || !m_notifier)
        co_return;
    const QString key = keyOf(message);
    // A message counted in the summary must not pop up on its own when it
    // comes again; one shown alone is replaced in place.
    if (message.hasId() && m_announced.value(key, false))
        co_return;
    const qint64 now = m_clock.elapsedMs();
    forgetBefore(now);
    const bool joins = m_burstOpen || m_arrivals.size() >= burstThreshold;
    m_arrivals.enqueue(now);
    // Only the last few arrivals decide, however long the flood.
    if (m_arrivals.size() > burstThreshold)
        m_arrivals.dequeue();
    remember(key, joins);

    QList<Shown> shows;
    if (joins) {
        m_burstOpen = true;
        m_summarised.insert(key);
        shows << summary();
    } else {
        shows << alone(message);
    }
    co_await present(shows);
}

void NotificationService::withdraw(const QString &messageId)
{
    if (!m_summarised.remove(messageId))
        return;
    if (m_summarised.isEmpty()) {
        m_summaryMore = false;
        m_shown.remove(summaryId());
        m_shownOrder.removeAll(summaryId());
        if (m_notifier)
            m_notifier->close(summaryId());
        return;
    }
    // Detached: the next arrival or withdrawal shows a newer count anyway.
    present({summary()});
}

void NotificationService::beginGap()
{
    if (!m_baseline || m_gap)
        return;
    m_gap = Gap{m_asked, m_newestKnown, m_seen};
}

quint64 NotificationService::firstPageAsked()
{
    return ++m_asked;
}

std::optional<NotificationService::GapEnd>
NotificationService::firstPageLanded(quint64 asked, const QList<Message> &items)
{
    std::optional<GapEnd> end;
    if (!m_baseline) {
        // The run's first page: what it holds came before the run.
        m_baseline = true;
        m_gap.reset();
    } else if (m_gap && asked > m_gap->after) {
        end = GapEnd{m_gap->newest, m_gap->seen};
        m_gap.reset();
    }
    // A page taken before the gap began may hold what arrived during it:
    // that stays unseen for the page that ends the gap.
    if (!m_gap) {
        for (const Message &message : items)
            noteSeen(message);
    }
    return end;
}

QList<Message> NotificationService::missedIn(const GapEnd &gap, const QList<Message> &items) const
{
    QList<Message> missed;
    for (const Message &message : items) {
        if (!message.isUnread() || m_announced.contains(keyOf(message)) ||
            gap.seenBefore.contains(message.id()))
            continue;
        if (gap.newestBefore) {
            const auto at = Session::parseTimestamp(message.createdAt());
            if (!at || *at <= *gap.newestBefore)
                continue;
        }
        missed.append(message);
    }
    return missed;
}

QCoro::Task<> NotificationService::announce(QList<Message> missed, bool more)
{
    if (!m_enabled || !m_notifier)
        co_return;
    QList<Message> fresh;
    QSet<QString> seen;
    for (const Message &message : missed) {
        const QString key = keyOf(message);
        if (m_announced.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        fresh << message;
    }
    if (fresh.isEmpty())
        co_return;
    // A catch-up is a decision of its own: it neither counts toward nor opens
    // a burst, but its summary is the one summary.
    const bool gathered = more || fresh.size() > burstThreshold;
    QList<Shown> shows;
    for (const Message &message : std::as_const(fresh)) {
        const QString key = keyOf(message);
        remember(key, gathered);
        if (gathered)
            m_summarised.insert(key);
        else
            shows << alone(message);
    }
    if (gathered) {
        m_summaryMore = m_summaryMore || more;
        shows << summary();
    }
    co_await present(shows);
}

QString NotificationService::keyOf(const Message &message)
{
    if (message.hasId())
        return message.id();
    const QString source = message.hasSourceName() ? message.sourceName() : QStringLiteral("Tesmo");
    const QString title = message.hasTitle() ? message.title() : tr("收到新消息");
    return source + QLatin1Char(':') + title;
}

NotificationService::Shown NotificationService::alone(const Message &message)
{
    const QString source = message.hasSourceName() ? message.sourceName() : QStringLiteral("Tesmo");
    const QString title = message.hasTitle() ? message.title() : tr("收到新消息");
    const QString key = keyOf(message);
    return {notificationId(key), source + QStringLiteral(" · ") + title, message.body(), key};
}

NotificationService::Shown NotificationService::summary() const
{
    // Exact while every message counted is known; time away counted past
    // the limit leaves only a lower bound.
    const QString figure = m_summaryMore ? QStringLiteral("%1+").arg(summaryLimit)
                                         : QString::number(m_summarised.size());
    return {summaryId(), QStringLiteral("Tesmo"), tr("%1 条新消息").arg(figure),
            QStringLiteral("tesmo:summary")};
}

void NotificationService::remember(const QString &key, bool gathered)
{
    const auto it = m_announced.find(key);
    if (it != m_announced.end()) {
        *it = *it || gathered;
        return;
    }
    m_announced.insert(key, gathered);
    m_announcedOrder.enqueue(key);
    if (m_announcedOrder.size() > announcedMemory) {
        const QString oldest = m_announcedOrder.dequeue();
        m_announced.remove(oldest);
    }
}

void NotificationService::noteSeen(const Message &message)
{
    const auto at = Session::parseTimestamp(message.createdAt());
    if (at && (!m_newestKnown || *at > *m_newestKnown))
        m_newestKnown = at;
    if (!message.hasId() || m_seen.contains(message.id()))
        return;
    m_seen.insert(message.id());
    m_seenOrder.enqueue(message.id());
    if (m_seenOrder.size() > seenMemory)
        m_seen.remove(m_seenOrder.dequeue());
}

void NotificationService::forgetBefore(qint64 now)
{
    while (!m_arrivals.isEmpty() && now - m_arrivals.head() >= burstWindowMs)
        m_arrivals.dequeue();
    // Two seconds without a message end the burst; the next one starts
    // another, still counted in the same summary.
    if (m_arrivals.isEmpty())
        m_burstOpen = false;
}

QCoro::Task<> NotificationService::present(QList<Shown> notifications)
{
    QPointer self(this);
    const QPointer<Notifier> target = m_notifier;
    const quint64 run = m_run;
    for (const Shown &n : std::as_const(notifications)) {
        // Signed out meanwhile: nothing more of that run reaches the desktop.
        if (!self || !target || m_notifier != target || m_run != run)
            co_return;
        // The summary withdrawn meanwhile is not brought back.
        if (n.id == summaryId() && m_summarised.isEmpty())
            continue;
        if (!m_shown.contains(n.id)) {
            m_shown.insert(n.id);
            m_shownOrder.enqueue(n.id);
            // Long gone from the desktop: the server has closed them itself.
            if (m_shownOrder.size() > announcedMemory)
                m_shown.remove(m_shownOrder.dequeue());
        }
        // Named arguments: g++ 12 destroys temporaries of a co_await operand twice.
        const quint32 id = n.id;
        const QString title = n.title;
        const QString body = n.body;
        const QString payload = n.payload;
        co_await target->show(id, title, body, payload);
    }
}

quint32 NotificationService::notificationId(QStringView key)
{
    constexpr quint32 mask = 0x7FFFFFFF;
    constexpr quint32 prime = 16777619;
    quint32 h = 2166136261u & mask;
    for (const QChar c : key)
        h = ((h ^ c.unicode()) * prime) & mask;
    return h;
}

quint32 NotificationService::summaryId()
{
    return notificationId(u"tesmo:summary");
}

} // namespace tesmo
