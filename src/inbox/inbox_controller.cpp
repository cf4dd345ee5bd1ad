/*
 * Runs the signed-in user's inbox. Pages and changes meant for the list enter the ledger first,
 * then pass to the list model and the counters, and reach the view through signals. A request that
 * feeds the ledger takes a ticket before it waits, and on its return lands or forgets that ticket.
 * Every first-page load raises m_loadGeneration, which is how older requests still waiting learn
 * that their answer is outdated. Coroutines check a QPointer and m_disposed after a wait before
 * using members, because the controller may be gone by then. Live changes flow only after start().
 */
#include "inbox/inbox_controller.h"

#include "api/api_client.h"
#include "inbox/message_list_model.h"
#include "inbox/notification_service.h"
#include "platform/clock.h"
#include "platform/local_day_watch.h"
#include "platform/logging.h"
#include "platform/one_shot_slot.h"
#include "platform/wake_monitor.h"
#include "session/session.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <optional>

namespace tesmo {

// One question to the view at a time, awaited by the operation that asked.
// A newer question answers the older one false; one the controller takes
// away unanswered reads as false too.
class Question
{
public:
    OneShotSlot<bool>::Awaiter ask()
    {
        // The older asker has to be released before emplace() replaces its slot.
        answer(false);
        return m_open.emplace().wait();
    }
    // Without an open question this has no effect, so a late or second answer from the view
    // changes nothing.
    void answer(bool value)
    {
        if (m_open)
            m_open->fill(value);
        // Closed only after the fill: a slot dropped unfilled gives its waiter no value at all.
        m_open.reset();
    }

private:
    std::optional<OneShotSlot<bool>> m_open;
};

// Two separate questions, so that asking to confirm a deletion does not answer an open message
// dialog, and the reverse.
struct InboxController::Pending
{
    Question deleteConfirmation;
    Question messageDialog;
};

InboxController::InboxController(ApiClient &client, Session &session,
                                 NotificationService &notifications, WakeMonitor &wake,
                                 const Clock &clock, const Timers &timers, QObject *parent)
    : QObject(parent), m_client(client), m_notifications(notifications), m_clock(clock),
      m_messages(new MessageListModel(clock, this)), m_run(notifications.run()),
      m_pending(std::make_unique<Pending>())
{
    // The feed receives this object as its LiveTarget while the constructor still runs; it opens
    // no stream and asks for no page until start().
    m_live = new LiveFeed(client, session, wake, notifications, *this, clock, timers, this);
    // "09:05" of today becomes "3月7日" of yesterday without any change to
    // the message.
    auto *day = new LocalDayWatch(clock, timers, wake, this);
    connect(day, &LocalDayWatch::dayMayHaveChanged, m_messages, &MessageListModel::redrawTimes);
}

InboxController::~InboxController()
{
    // A QPointer to this object turns null only in the QObject destructor. Until then this flag is
    // what stops a coroutine or live event that arrives during teardown.
    m_disposed = true;
    // The feed goes first: it must not ask a half-destroyed inbox for anything.
    delete std::exchange(m_live, nullptr);
}

void InboxController::start()
{
    // No page is requested here. The feed calls reloadFirstPage() when the stream's answer head
    // arrives, or when the stream ends without one, so a message created after the head is not
    // lost between page and stream.
    m_live->start();
}

QString InboxController::errorMessage() const
{
    return m_error ? failureText(m_error) : QString();
}

bool InboxController::hasMore() const
{
    return m_ledger.hasMore();
}

bool InboxController::isFiltered() const
{
    return m_unreadOnly || !m_query.isEmpty() || !m_source.isEmpty() || !m_level.isEmpty();
}

void InboxController::setSearchText(const QString &text)
{
    const QString limited = limitText(text, searchTextLimit);
    // With 200 characters stored and a 201st typed, the cut text equals the stored one, yet the
    // signal must go out or the field would keep the extra character.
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
    // The returned task is dropped on purpose: a QCoro coroutine runs on to its end without it.
    reload();
}

void InboxController::loadMore()
{
    fetchMore();
}

QCoro::Task<> InboxController::reload()
{
    co_await loadFirstPage(false);
}

QCoro::Task<bool> InboxController::reloadFirstPage()
{
    return loadFirstPage(true);
}

QCoro::Task<bool> InboxController::loadFirstPage(bool afterGap)
{
    // From here on, any earlier first page, further page or recount still waiting is outdated.
    const quint64 generation = ++m_loadGeneration;
    m_error = nullptr;
    // Cleared here because an outdated fetchMore() returns without touching the flag.
    setLoadingMore(false);
    Q_EMIT stateChanged();

    QPointer<InboxController> self(this);
    // The filter is captured at the time of asking, so the page lands with the filter it was
    // requested under.
    const InboxFilter filter = appliedFilter();
    const MessageQuery query = queryFor(1);
    const quint64 ticket = m_ledger.ask();
    const quint64 asked = m_notifications.firstPageAsked();
    // Blocks fetchMore() while above zero. It is a count and not a flag because a filter change
    // can start a second load before the first has ended.
    ++m_reloading;
    // Both start now; both are waited for, whichever fails.
    auto userTask = m_client.me();
    auto pageTask = m_client.messages(query);
    std::exception_ptr failure;
    User user;
    MessagePage page;
    try {
        user = co_await userTask;
    } catch (...) {
        // Only stored, so that the page request is awaited as well; if both fail, the user
        // request's failure is the one kept.
        failure = std::current_exception();
    }
    try {
        page = co_await pageTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (!self || m_disposed)
        co_return false;
    --m_reloading;
    // An outdated load gives back its ticket but reports no error, since the newer load now owns
    // the error state.
    if (generation != m_loadGeneration || failure) {
        m_ledger.forget(ticket);
        publish();
        if (generation != m_loadGeneration)
            co_return false;
        qCDebug(lcInbox) << "first page failed";
        m_error = failure;
        Q_EMIT stateChanged();
        co_return false;
    }
    m_me = std::move(user);
    m_ledger.landFirst(ticket, filter, page, afterGap);
    m_page = 1;
    m_messages->reset(m_ledger.rows());
    // The published figures are set by hand and the signal sent unconditionally, because m_page
    // also notifies through countsChanged and may have just gone back to 1.
    m_publishedCounts = m_ledger.counts();
    m_publishedRows = m_messages->count();
    qCDebug(lcInbox) << "first page landed";
    Q_EMIT countsChanged();
    Q_EMIT userChanged();
    Q_EMIT stateChanged();
    if (announcing()) {
        if (const auto gap = m_notifications.firstPageLanded(asked, page.items))
            announceGap(*gap, query, page.items);
        // Taken while no stream listened (a filter changed during the
        // reconnection's wait): what comes after it is still missed.
        if (!m_live->isListening())
            m_notifications.beginGap();
    }
    co_return true;
}

QCoro::Task<> InboxController::announceGap(NotificationService::GapEnd gap, MessageQuery query,
                                           QList<Message> items)
{
    QPointer<InboxController> self(this);
    QList<Message> missed = m_notifications.missedIn(gap, items);
    QSet<QString> counted;
    for (const Message &message : std::as_const(missed))
        counted.insert(message.id());
    // Counts the new rows of the latest page only. If all 20 of page 1 are new, page 2 is asked;
    // if 5 of its 20 are new, the loop stops. Rows already collected still count as new here, but
    // are not appended twice.
    qsizetype fresh = missed.size();
    // A full page of nothing but new messages: the gap may reach further.
    while (items.size() >= pageSize && fresh == items.size() &&
           missed.size() <= NotificationService::summaryLimit) {
        // The query is the caller's copy, so later pages belong to the same list even if the
        // filters change during the wait.
        ++query.page;
        try {
            items = (co_await m_client.messages(query)).items;
        } catch (...) {
            // A failed page ends the search; what was found so far is still announced.
            break;
        }
        if (!self || m_disposed || !announcing())
            co_return;
        fresh = 0;
        for (const Message &message : m_notifications.missedIn(gap, items)) {
            ++fresh;
            if (!counted.contains(message.id())) {
                counted.insert(message.id());
                missed.append(message);
            }
        }
    }
    const bool more = missed.size() > NotificationService::summaryLimit;
    qCDebug(lcInbox) << "missed while away:" << missed.size() << (more ? "or more" : "");
    m_notifications.announce(std::move(missed), more);
}

QCoro::Task<> InboxController::fetchMore()
{
    // During a first-page load the next page would be that of a list not yet shown.
    if (m_loadingMore || m_reloading > 0 || !m_ledger.hasMore())
        co_return;
    const quint64 generation = m_loadGeneration;
    setLoadingMore(true);

    QPointer<InboxController> self(this);
    // A page that may have skipped a message is dropped and the list goes on
    // from its new end, until it has grown by a page (three asks at most).
    const qsizetype wanted = m_messages->count() + pageSize;
    bool dropped = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int number = m_ledger.nextPage();
        const quint64 ticket = m_ledger.ask();
        std::optional<MessagePage> page;
        try {
            page = co_await m_client.messages(queryFor(number));
        } catch (...) {
            if (self && !m_disposed && generation == m_loadGeneration)
                Q_EMIT notice(failureText(std::current_exception()), NoticeKind::Error);
        }
        if (!self || m_disposed)
            co_return;
        // On an outdated generation the method leaves without clearing the loading flag, which may
        // already belong to a newer fetchMore(). An ordinary failure breaks out and clears it
        // below.
        if (generation != m_loadGeneration || !page) {
            m_ledger.forget(ticket);
            publish();
            if (generation != m_loadGeneration)
                co_return;
            break;
        }
        m_page = number;
        if (!m_ledger.landMore(ticket, *page)) {
            qCDebug(lcInbox) << "page" << number << "may have skipped a message: asking again";
            // Stays set for the remaining attempts, so a later page that lands still has to bring
            // the list up to the target.
            dropped = true;
        }
        publish();
        if (!dropped || m_messages->count() >= wanted || !m_ledger.hasMore())
            break;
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
    // Text typed but not yet applied takes effect together with a level or unread change.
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

// Unlike applyFilters(), this reloads even when no filter was set.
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
        // The id is kept instead of the row, because live changes can move or remove rows while
        // the service answers.
        const QString id = message.id();
        std::exception_ptr failure;
        try {
            co_await m_client.markRead(id);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Nothing changes and no dialog opens; say why, as loading more
            // and deleting do.
            if (self && !m_disposed)
                Q_EMIT notice(failureText(failure), NoticeKind::Error);
            co_return;
        }
        if (!self || m_disposed)
            co_return;
        const int row = m_messages->indexOf(id);
        // Tested again after the wait: the stream may already have marked the message read, or a
        // reload may have taken it off the list.
        if (row >= 0 && m_messages->at(row).isUnread()) {
            const QDateTime now = m_clock.now().toLocalTime();
            Message updated = m_messages->at(row);
            // Local time without an offset, in the form yyyy-MM-ddTHH:mm:ss.zzz.
            updated.setReadAt(now.date().toString(Qt::ISODate) + QLatin1Char('T') +
                              now.time().toString(QStringLiteral("HH:mm:ss.zzz")));
            applyOwn({MessageChange::Kind::Read, updated});
        }
    }
    if (!self || m_disposed)
        co_return;
    // Describes the copy taken when the message was opened, not the row just marked read.
    Q_EMIT messageDialogRequested(m_messages->describe(message));
    co_await m_pending->messageDialog.ask();
}

QCoro::Task<bool> InboxController::deleteMessage(Message message)
{
    QPointer<InboxController> self(this);
    const QString title = message.hasTitle() ? message.title() : tr("这条消息");
    // The slot opens in ask(), after this signal returns, so the view's answer has to come later
    // than the emission.
    Q_EMIT deleteConfirmationRequested(title);
    // A question taken away unanswered has no value and counts as a refusal, so nothing is
    // deleted.
    const bool confirmed = (co_await m_pending->deleteConfirmation.ask()).value_or(false);
    if (!confirmed || !self || m_disposed)
        co_return false;

    const QString id = message.id();
    std::exception_ptr failure;
    try {
        co_await m_client.deleteMessage(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && !m_disposed)
            Q_EMIT notice(failureText(failure), NoticeKind::Error);
        co_return false;
    }
    // Still true: the service has deleted the message, only the local list is no longer there to
    // update.
    if (!self || m_disposed)
        co_return true;
    // A deletion is identified by its id alone, so the record carries nothing else.
    applyOwn({MessageChange::Kind::Deleted, Message(QJsonObject{{QStringLiteral("id"), id}})});
    Q_EMIT notice(tr("消息已删除，并同步到其他设备"), NoticeKind::Info);
    co_return true;
}

void InboxController::answerDeleteConfirmation(bool confirmed)
{
    m_pending->deleteConfirmation.answer(confirmed);
}

void InboxController::messageDialogClosed()
{
    // The value is not read; openMessage() only waits for the dialog to close.
    m_pending->messageDialog.answer(true);
}

QCoro::Task<> InboxController::recount()
{
    if (m_recounting) {
        // Several requests during one wait merge: three calls while a page is on its way lead to
        // one more ask, not three.
        m_recountAgain = true;
        co_return;
    }
    QPointer<InboxController> self(this);
    m_recounting = true;
    do {
        m_recountAgain = false;
        const quint64 generation = m_loadGeneration;
        const quint64 ticket = m_ledger.ask();
        std::optional<MessagePage> page;
        try {
            page = co_await m_client.messages(queryFor(1));
        } catch (...) {
            // The next page that lands brings the figures anyway.
        }
        if (!self || m_disposed)
            co_return;
        // A first page asked meanwhile brings newer figures.
        if (!page || generation != m_loadGeneration) {
            // Outdated or failed answers leave the figures alone, but the ticket must still be
            // returned to the ledger.
            m_ledger.forget(ticket);
        } else {
            m_ledger.landCounts(ticket, *page);
        }
        publish();
    } while (m_recountAgain);
    m_recounting = false;
}

void InboxController::applyOwn(const MessageChange &change)
{
    // The list is updated regardless of the run; only the desktop notification is left alone once
    // another run has begun.
    publish(m_ledger.apply(change));
    if (announcing())
        m_notifications.withdraw(change.id());
}

void InboxController::mergeLive(const MessageEvent &event)
{
    if (m_disposed)
        return;
    const auto change = MessageChange::fromEvent(event);
    if (!change)
        return;
    const bool created = change->kind == MessageChange::Kind::Created;
    // Nothing loaded to merge into after a failed first load: load again.
    if (created && !m_me && m_error)
        reload();
    // Read or deleted, but was it unread, did it match? The service knows.
    const bool uncounted = !created && m_me && !m_ledger.knows(change->id());
    // Whether the ledger knows the message is asked before this line, because apply() works on
    // that same ledger.
    publish(m_ledger.apply(*change));
    if (uncounted)
        recount();
    // A failed reload after an earlier success left the error showing; a new live message clears
    // it, so the list is shown again.
    if (created && m_me && m_error) {
        m_error = nullptr;
        Q_EMIT stateChanged();
    }
    if (!announcing())
        return;
    // A new message is passed on for notification whether or not the applied filters admit it to
    // the list.
    if (created)
        m_notifications.showMessage(change->record);
    else
        m_notifications.withdraw(change->id());
}

void InboxController::publish(const QList<MessageLedger::RowStep> &steps)
{
    // A change's own steps; a whole-list comparison only after a page.
    for (const MessageLedger::RowStep &step : steps) {
        // Steps run in order, so each row number refers to the model as the earlier steps left it.
        switch (step.kind) {
        case MessageLedger::RowStep::Kind::Insert:
            m_messages->insert(step.row, step.message);
            break;
        case MessageLedger::RowStep::Kind::Remove:
            m_messages->removeAt(step.row);
            break;
        case MessageLedger::RowStep::Kind::Replace:
            m_messages->replace(step.row, step.message);
            break;
        }
    }
    publishCounts();
}

void InboxController::publish()
{
    m_messages->sync(m_ledger.rows());
    publishCounts();
}

void InboxController::publishCounts()
{
    // hasMore reads the rows as well.
    if (m_ledger.counts() == m_publishedCounts && m_messages->count() == m_publishedRows)
        return;
    m_publishedCounts = m_ledger.counts();
    m_publishedRows = m_messages->count();
    Q_EMIT countsChanged();
}

bool InboxController::announcing() const
{
    // m_run is the run number read at construction. Once the service has moved to another, this
    // inbox must neither announce nor withdraw anything.
    return m_notifications.run() == m_run;
}

InboxFilter InboxController::appliedFilter() const
{
    return {.unreadOnly = m_unreadOnly, .level = m_level, .query = m_query, .source = m_source};
}

MessageQuery InboxController::queryFor(int page) const
{
    return {.page = page,
            .level = m_level,
            .query = m_query,
            .source = m_source,
            .unreadOnly = m_unreadOnly};
}

void InboxController::setLoadingMore(bool loadingMore)
{
    if (m_loadingMore == loadingMore)
        return;
    m_loadingMore = loadingMore;
    Q_EMIT loadingMoreChanged();
}

// Walks grapheme boundaries, so a surrogate pair or a combined character is never split. With
// limit 3, "abcd" reaches its third boundary at 3 and gives "abc"; "ab" runs out of boundaries
// (-1) and comes back whole. The limit must be at least 1, as the count is compared after being
// raised.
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
