#include "notification_service.h"

namespace tesmo {

NotificationService &NotificationService::instance()
{
    static NotificationService service;
    return service;
}

QCoro::Task<> NotificationService::initialize(Notifier &notifier, std::function<void()> openAction)
{
    if (m_notifier)
        disconnect(m_notifier, nullptr, this, nullptr);
    m_enabled = false;
    m_notifier = &notifier;
    m_openAction = std::move(openAction);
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

QCoro::Task<> NotificationService::showMessage(Message message)
{
    if (!m_enabled || !m_notifier)
        co_return;
    const QString source = message.hasSourceName() ? message.sourceName() : QStringLiteral("Tesmo");
    const QString title = message.hasTitle() ? message.title() : tr("收到新消息");
    const QString key = message.hasId() ? message.id() : source + QLatin1Char(':') + title;
    const QString body = message.body();
    // Named arguments: g++ 12 destroys temporaries of a co_await operand twice.
    const quint32 id = notificationId(key);
    const QString summary = source + QStringLiteral(" · ") + title;
    co_await m_notifier->show(id, summary, body, key);
}

QCoro::Task<> NotificationService::announce(QList<Message> missed)
{
    for (const Message &message : missed)
        co_await showMessage(message);
}

void NotificationService::withdraw(const QString &) {}

quint32 NotificationService::notificationId(QStringView key)
{
    constexpr quint32 mask = 0x7FFFFFFF;
    constexpr quint32 prime = 16777619;
    quint32 h = 2166136261u & mask;
    for (const QChar c : key)
        h = ((h ^ c.unicode()) * prime) & mask;
    return h;
}

} // namespace tesmo
