#include "inbox/notification_service.h"

#include <QSet>

#include <chrono>

namespace tesmo {

qint64 NotificationService::steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QCoro::Task<> NotificationService::initialize(Notifier &notifier, std::function<void()> openAction)
{
    if (m_notifier)
        disconnect(m_notifier, nullptr, this, nullptr);
    m_enabled = false;
    m_notifier = &notifier;
    m_openAction = std::move(openAction);
    m_arrivals.clear();
    m_burstOpen = false;
    m_gathered.clear();
    m_announced.clear();
    m_announcedOrder.clear();
    connect(&notifier, &Notifier::activated, this, [this](const QString &) {
        if (m_openAction)
            m_openAction();
    });

    QPointer<Notifier> target = &notifier;
    const bool ready = co_await notifier.initialize();
    if (!ready || !target || m_notifier != target)
        co_return;
    const bool granted = co_await notifier.requestPermission();
    if (m_notifier == target)
        m_enabled = granted;
}

void NotificationService::setElapsedClock(std::function<qint64()> elapsedMs)
{
    if (elapsedMs)
        m_elapsedMs = std::move(elapsedMs);
    else
        m_elapsedMs = &NotificationService::steadyMs;
}

QCoro::Task<> NotificationService::showMessage(Message message)
{
    if (!m_enabled || !m_notifier)
        co_return;
    const QString key = keyOf(message);
    // A message counted in a summary must not pop up on its own when it comes again.
    if (message.hasId() && m_announced.value(key, false))
        co_return;
    const qint64 now = m_elapsedMs();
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
        m_gathered << key;
        shows << summary(m_gathered.size());
    } else {
        shows << alone(message);
    }
    co_await present(shows);
}

void NotificationService::withdraw(const QString &messageId)
{
    forgetBefore(m_elapsedMs());
    if (m_gathered.removeAll(messageId) == 0 || m_gathered.isEmpty())
        return;
    // Detached: the next arrival or withdrawal shows a newer count anyway.
    present({summary(m_gathered.size())});
}

QCoro::Task<> NotificationService::announce(QList<Message> missed)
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
    // A catch-up is a decision of its own: it neither counts toward nor joins a burst.
    const bool gathered = fresh.size() > burstThreshold;
    QList<Shown> shows;
    for (const Message &message : std::as_const(fresh)) {
        remember(keyOf(message), gathered);
        if (!gathered)
            shows << alone(message);
    }
    if (gathered)
        shows << summary(fresh.size());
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

NotificationService::Shown NotificationService::summary(qsizetype count) const
{
    return {summaryId(), QStringLiteral("Tesmo"), tr("%1 条新消息").arg(count),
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
    if (m_announcedOrder.size() > announcedMemory)
        m_announced.remove(m_announcedOrder.dequeue());
}

void NotificationService::forgetBefore(qint64 now)
{
    while (!m_arrivals.isEmpty() && now - m_arrivals.head() >= burstWindowMs)
        m_arrivals.dequeue();
    // Two seconds without a message end the burst; the next one starts a new count.
    if (m_arrivals.isEmpty()) {
        m_burstOpen = false;
        m_gathered.clear();
    }
}

QCoro::Task<> NotificationService::present(QList<Shown> notifications)
{
    QPointer self(this);
    const QPointer<Notifier> target = m_notifier;
    for (const Shown &n : std::as_const(notifications)) {
        if (!self || !target || m_notifier != target)
            co_return;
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
