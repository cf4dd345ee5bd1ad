#include "inbox/inbox_controller.h"

#include "api/api_client.h"
#include "inbox/message_list_model.h"
#include "inbox/notification_service.h"
#include "platform/logging.h"
#include "platform/wake_monitor.h"
#include "session/session.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <coroutine>

namespace tesmo {

// One question to the view at a time, awaited by the operation that asked.
// A newer question answers the older one false; the controller going away
// answers false later from the event loop, never from inside its destructor.
class AnswerSlot
{
public:
    AnswerSlot() = default;
    AnswerSlot(const AnswerSlot &) = delete;
    AnswerSlot &operator=(const AnswerSlot &) = delete;
    ~AnswerSlot()
    {
        if (Awaiter *waiting = std::exchange(m_waiting, nullptr)) {
            waiting->value = false;
            QTimer::singleShot(0, [handle = waiting->handle] { handle.resume(); });
        }
    }

    struct Awaiter
    {
        AnswerSlot *slot;
        std::coroutine_handle<> handle;
        bool value = false;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting)
        {
            handle = awaiting;
            if (Awaiter *older = std::exchange(slot->m_waiting, this)) {
                older->value = false;
                QTimer::singleShot(0, [handle = older->handle] { handle.resume(); });
            }
        }
        bool await_resume() const noexcept { return value; }
    };

    Awaiter ask() { return Awaiter{this, {}}; }
    void answer(bool value)
    {
        if (Awaiter *waiting = std::exchange(m_waiting, nullptr)) {
            waiting->value = value;
            waiting->handle.resume();
        }
    }

private:
    Awaiter *m_waiting = nullptr;
};

struct InboxController::Pending
{
    AnswerSlot deleteConfirmation;
    AnswerSlot messageDialog;
};

InboxController::InboxController(ApiClient &client, Session &session,
                                 NotificationService &notifications, WakeMonitor &wake,
                                 QObject *parent)
    : QObject(parent), m_client(client), m_session(session), m_notifications(notifications),
      m_messages(new MessageListModel(this)), m_pending(std::make_unique<Pending>())
{
    m_live = new LiveFeed(client, session, wake, notifications, *this, this);
}

InboxController::~InboxController()
{
    m_disposed = true;
    // The feed goes first: it must not ask a half-destroyed inbox for anything.
    delete std::exchange(m_live, nullptr);
}

void InboxController::start()
{
    m_live->start();
}

QString InboxController::errorMessage() const
{
    if (!m_error)
        return {};
    try {
        std::rethrow_exception(m_error);
    } catch (const ApiException &error) {
        return error.message();
    } catch (...) {
        return unavailable();
    }
}

bool InboxController::hasMore() const
{
    return m_messages->count() < m_total;
}

bool InboxController::isFiltered() const
{
    return m_unreadOnly || !m_query.isEmpty() || !m_source.isEmpty() || !m_level.isEmpty();
}

void InboxController::setSearchText(const QString &text)
{
    const QString limited = limitText(text, searchTextLimit);
    const bool cut = limited != text;
    if (limited == m_searchText && !cut)
        return;
    m_searchText = limited;
    // Also when only the cut differs: the field shows what it was given.
    Q_EMIT searchTextChanged();
}

void InboxController::setSourceText(const QString &text)
{
    const QString limited = limitText(text, sourceTextLimit);
    const bool cut = limited != text;
    if (limited == m_sourceText && !cut)
        return;
    m_sourceText = limited;
    Q_EMIT sourceTextChanged();
}

void InboxController::load()
{
    reload();
}

void InboxController::loadMore()
{
    fetchMore();
}

QCoro::Task<> InboxController::reload()
{
    co_await reloadFirstPage();
}

QCoro::Task<bool> InboxController::reloadFirstPage()
{
    const quint64 generation = ++m_loadGeneration;
    m_error = nullptr;
    setLoadingMore(false);
    Q_EMIT stateChanged();

    QPointer<InboxController> self(this);
    QPointer<LiveFeed> live(m_live);
    // Events from here on may be missing from the page: they are replayed onto it.
    const quint64 mark = m_live->mark();
    ++m_reloading;
    const MessageQuery query{.page = 1,
                             .level = m_level,
                             .query = m_query,
                             .source = m_source,
                             .unreadOnly = m_unreadOnly};
    // Both start now; both are waited for, whichever fails.
    auto userTask = m_client.me();
    auto pageTask = m_client.messages(query);
    std::exception_ptr failure;
    User user;
    MessagePage page;
    try {
        user = co_await userTask;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        page = co_await pageTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (!self || m_disposed || !live)
        co_return false;
    --m_reloading;
    if (generation != m_loadGeneration) {
        m_live->release(mark);
        co_return false;
    }
    const QList<MessageEvent> meanwhile = m_live->takeSince(mark);
    if (failure) {
        qCDebug(lcInbox) << "first page failed";
        m_error = failure;
        Q_EMIT stateChanged();
        co_return false;
    }
    m_me = std::move(user);
    m_messages->reset(std::move(page.items));
    m_total = page.total;
    m_allTotal = page.allTotal;
    m_unreadTotal = page.unreadTotal;
    m_page = page.page;
    for (const MessageEvent &event : meanwhile)
        merge(event, Merge::Replay);
    qCDebug(lcInbox) << "first page landed," << meanwhile.size() << "events replayed";
    Q_EMIT countsChanged();
    Q_EMIT userChanged();
    Q_EMIT stateChanged();
    co_return true;
}

QCoro::Task<> InboxController::fetchMore()
{
    // During a first-page load the next page would be that of a list not yet shown.
    if (m_loadingMore || m_reloading > 0 || m_messages->count() >= m_total)
        co_return;
    const quint64 generation = m_loadGeneration;
    setLoadingMore(true);

    QPointer<InboxController> self(this);
    const MessageQuery query{.page = m_page + 1,
                             .level = m_level,
                             .query = m_query,
                             .source = m_source,
                             .unreadOnly = m_unreadOnly};
    std::optional<MessagePage> page;
    QPointer<LiveFeed> live(m_live);
    const quint64 mark = m_live->mark();
    try {
        page = co_await m_client.messages(query);
    } catch (const ApiException &error) {
        if (self && !m_disposed && generation == m_loadGeneration)
            Q_EMIT notice(error.message(), NoticeKind::Error);
    } catch (...) {
        if (self && !m_disposed && generation == m_loadGeneration)
            Q_EMIT notice(unavailable(), NoticeKind::Error);
    }
    if (!self || m_disposed || !live)
        co_return;
    const QList<MessageEvent> meanwhile = m_live->takeSince(mark);
    if (generation != m_loadGeneration)
        co_return;
    if (page) {
        QSet<QString> known;
        known.reserve(m_messages->count() + page->items.size());
        for (const Message &message : m_messages->items())
            known.insert(message.id());
        QList<Message> added;
        for (const Message &message : std::as_const(page->items)) {
            if (known.contains(message.id()))
                continue;
            known.insert(message.id());
            added.append(message);
        }
        m_messages->append(added);
        if (meanwhile.isEmpty()) {
            setCounts(page->total, page->allTotal, page->unreadTotal, page->page);
        } else {
            // The live counters are newer than the page's; its older records
            // take the changes they missed.
            m_page = page->page;
            for (const MessageEvent &event : meanwhile)
                merge(event, Merge::Restore);
            Q_EMIT countsChanged();
        }
    }
    setLoadingMore(false);
}

void InboxController::applyTextFilters()
{
    const QString query = m_searchText.trimmed();
    const QString source = m_sourceText.trimmed();
    if (query == m_query && source == m_source)
        return;
    m_query = query;
    m_source = source;
    Q_EMIT filtersChanged();
    reload();
}

void InboxController::setLevelFilter(const QString &level)
{
    applyFilters(level, m_unreadOnly);
}

void InboxController::setUnreadFilter(bool unreadOnly)
{
    applyFilters(m_level, unreadOnly);
}

bool InboxController::applyFilters(const QString &level, bool unreadOnly)
{
    const QString query = m_searchText.trimmed();
    const QString source = m_sourceText.trimmed();
    if (level == m_level && unreadOnly == m_unreadOnly && query == m_query && source == m_source)
        return false;
    m_level = level;
    m_unreadOnly = unreadOnly;
    m_query = query;
    m_source = source;
    Q_EMIT filtersChanged();
    reload();
    return true;
}

void InboxController::clearFilters()
{
    setSearchText(QString());
    setSourceText(QString());
    m_query.clear();
    m_source.clear();
    m_level.clear();
    m_unreadOnly = false;
    Q_EMIT filtersChanged();
    reload();
}

void InboxController::openMessageAt(int row)
{
    if (row >= 0 && row < m_messages->count())
        openMessage(m_messages->at(row));
}

void InboxController::deleteMessageAt(int row)
{
    if (row >= 0 && row < m_messages->count())
        deleteMessage(m_messages->at(row));
}

QCoro::Task<> InboxController::openMessage(Message message)
{
    QPointer<InboxController> self(this);
    if (message.isUnread()) {
        const QString id = message.id();
        try {
            co_await m_client.markRead(id);
        } catch (const ApiException &error) {
            // Nothing changes and no dialog opens; say why, as loading more
            // and deleting do.
            if (self && !m_disposed)
                Q_EMIT notice(error.message(), NoticeKind::Error);
            co_return;
        } catch (...) {
            if (self && !m_disposed)
                Q_EMIT notice(unavailable(), NoticeKind::Error);
            co_return;
        }
        if (!self || m_disposed)
            co_return;
        const int row = m_messages->indexOf(id);
        if (row >= 0 && m_messages->at(row).isUnread()) {
            const QDateTime now = m_session.clock().now().toLocalTime();
            const QString readAt = now.date().toString(Qt::ISODate) + QLatin1Char('T') +
                                   now.time().toString(QStringLiteral("HH:mm:ss.zzz"));
            if (m_unreadTotal > 0)
                --m_unreadTotal;
            if (m_unreadOnly) {
                m_messages->removeAt(row);
                if (m_total > 0)
                    --m_total;
            } else {
                Message updated = m_messages->at(row);
                updated.setReadAt(readAt);
                m_messages->replace(row, updated);
            }
            Q_EMIT countsChanged();
        }
    }
    if (!self || m_disposed)
        co_return;
    Q_EMIT messageDialogRequested(m_messages->describe(message));
    co_await m_pending->messageDialog.ask();
}

QCoro::Task<bool> InboxController::deleteMessage(Message message)
{
    QPointer<InboxController> self(this);
    const QString title = message.hasTitle() ? message.title() : tr("这条消息");
    Q_EMIT deleteConfirmationRequested(title);
    const bool confirmed = co_await m_pending->deleteConfirmation.ask();
    if (!confirmed || !self || m_disposed)
        co_return false;

    const QString id = message.id();
    try {
        co_await m_client.deleteMessage(id);
    } catch (const ApiException &error) {
        if (self && !m_disposed)
            Q_EMIT notice(error.message(), NoticeKind::Error);
        co_return false;
    } catch (...) {
        if (self && !m_disposed)
            Q_EMIT notice(unavailable(), NoticeKind::Error);
        co_return false;
    }
    if (!self || m_disposed)
        co_return true;
    removeMessage(id);
    Q_EMIT notice(tr("消息已删除，并同步到其他设备"), NoticeKind::Info);
    co_return true;
}

void InboxController::answerDeleteConfirmation(bool confirmed)
{
    m_pending->deleteConfirmation.answer(confirmed);
}

void InboxController::messageDialogClosed()
{
    m_pending->messageDialog.answer(true);
}

void InboxController::removeMessage(const QString &id, bool signal)
{
    const int row = m_messages->indexOf(id);
    if (row < 0 || m_disposed)
        return;
    const bool unread = m_messages->at(row).isUnread();
    m_messages->removeAt(row);
    if (m_total > 0)
        --m_total;
    if (m_allTotal > 0)
        --m_allTotal;
    if (unread && m_unreadTotal > 0)
        --m_unreadTotal;
    if (signal)
        Q_EMIT countsChanged();
}

void InboxController::mergeLive(const MessageEvent &event)
{
    merge(event, Merge::Live);
}

std::optional<QList<Message>> InboxController::shownMessages() const
{
    if (!m_me)
        return std::nullopt;
    return m_messages->items();
}

void InboxController::merge(const MessageEvent &event, Merge mode)
{
    if (m_disposed)
        return;
    const Message record(event.data);
    const QString &id = record.id();
    // Onto an older page appended below: the counters are live already.
    const bool counted = mode == Merge::Restore;
    if (event.type == QLatin1String("message.created")) {
        if (mode == Merge::Restore)
            return; // the list has it at the front
        if (mode == Merge::Replay && m_messages->indexOf(id) >= 0)
            return; // the page was taken after it
        if (mode == Merge::Live && !m_me) {
            // Nothing loaded to merge into: the first page will hold it.
            if (m_error)
                reload();
            m_notifications.showMessage(record);
            return;
        }
        bool held = false;
        for (int row = m_messages->indexOf(id); row >= 0; row = m_messages->indexOf(id)) {
            held = true;
            m_messages->removeAt(row);
        }
        if (!held) {
            ++m_allTotal;
            ++m_unreadTotal;
        }
        if (matchesActiveFilters(record)) {
            m_messages->prepend(record);
            if (!held)
                ++m_total;
            if (m_messages->count() > m_page * pageSize)
                m_messages->removeAt(m_messages->count() - 1);
        }
        if (mode == Merge::Replay)
            return; // the caller signals once for the whole page
        const bool failed = m_error != nullptr;
        m_error = nullptr;
        Q_EMIT countsChanged();
        if (failed)
            Q_EMIT stateChanged();
        m_notifications.showMessage(record);
    } else if (event.type == QLatin1String("message.read")) {
        if (mode == Merge::Live)
            m_notifications.withdraw(id);
        const int row = m_messages->indexOf(id);
        if (row < 0)
            return;
        const bool unread = m_messages->at(row).isUnread();
        if (mode != Merge::Live && !unread)
            return; // the page was taken after it
        if (unread && !counted && m_unreadTotal > 0)
            --m_unreadTotal;
        if (m_unreadOnly) {
            m_messages->removeAt(row);
            if (!counted && m_total > 0)
                --m_total;
        } else {
            m_messages->replace(row, record);
        }
        if (mode == Merge::Live)
            Q_EMIT countsChanged();
    } else if (event.type == QLatin1String("message.deleted")) {
        if (mode == Merge::Live)
            m_notifications.withdraw(id);
        if (counted) {
            if (const int row = m_messages->indexOf(id); row >= 0)
                m_messages->removeAt(row);
            return;
        }
        removeMessage(id, mode == Merge::Live);
    }
}

bool InboxController::matchesActiveFilters(const Message &message) const
{
    if (m_unreadOnly && !message.isUnread())
        return false;
    if (!m_level.isEmpty() && message.level() != m_level)
        return false;
    if (!m_source.isEmpty() && !message.sourceName().toLower().contains(m_source.toLower()))
        return false;
    if (m_query.isEmpty())
        return true;
    const QString query = m_query.toLower();
    return message.title().toLower().contains(query) || message.body().toLower().contains(query);
}

void InboxController::setLoadingMore(bool loadingMore)
{
    if (m_loadingMore == loadingMore)
        return;
    m_loadingMore = loadingMore;
    Q_EMIT loadingMoreChanged();
}

void InboxController::setCounts(int total, int allTotal, int unreadTotal, int page)
{
    m_total = total;
    m_allTotal = allTotal;
    m_unreadTotal = unreadTotal;
    m_page = page;
    Q_EMIT countsChanged();
}

QString InboxController::limitText(const QString &text, int limit)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end >= 0; end = graphemes.toNextBoundary()) {
        if (++count == limit)
            return text.left(end);
    }
    return text;
}

} // namespace tesmo
