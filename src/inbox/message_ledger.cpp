/*
 * Keeps the listed messages, their counters and what is known of messages beyond the list
 * consistent while pages and live changes arrive in either order. A request begins with ask(),
 * which saves the present state under a ticket; apply() then changes the live state at once and
 * also logs the change. When the page lands, the log since the ticket is replayed over it by the
 * same applyTo() that serves live changes, and unseen() decides which changes still move the
 * counters. Each ticket has to be landed or forgotten, since an open one holds the log and keeps
 * apply() from trimming the rows.
 */
#include "inbox/message_ledger.h"

#include "common/text_match.h"
#include <QSet>

#include <algorithm>

namespace tesmo {

namespace {

// Records kept of messages no longer listed (trimmed off the end); past this
// a flood forgets them and their later changes count as unknown.
constexpr qsizetype knownLimit = 4096;

// Stops at zero, so a change counted against figures that already include it cannot turn a counter
// negative.
void lower(int &counter)
{
    if (counter > 0)
        --counter;
}

// The first row with the id, or -1. It walks the rows, which is why applyTo() consults its hash of
// known ids before calling it.
qsizetype indexOf(const QList<Message> &rows, const QString &id)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).id() == id)
            return i;
    return -1;
}

// A page in the service's order, each id once.
QList<Message> distinct(const QList<Message> &items)
{
    QList<Message> out;
    QSet<QString> ids;
    for (const Message &message : items) {
        // The first copy wins and keeps its place: A, B, A becomes A, B.
        if (ids.contains(message.id()))
            continue;
        ids.insert(message.id());
        out.append(message);
    }
    return out;
}

// Whether the change takes a message off a list with this filter. A read does so only when the
// list shows unread messages alone; otherwise the row stays and just changes its look.
bool removes(const MessageChange &change, const InboxFilter &filter)
{
    return change.kind == MessageChange::Kind::Deleted ||
           (change.kind == MessageChange::Kind::Read && filter.unreadOnly);
}

} // namespace

bool InboxFilter::isActive() const
{
    return unreadOnly || !query.isEmpty() || !source.isEmpty() || !level.isEmpty();
}

// All set conditions must hold, and an empty one lets everything through. The level must be equal,
// while source and query need only be contained, the query in either the title or the body.
bool InboxFilter::matches(const Message &message) const
{
    if (unreadOnly && !message.isUnread())
        return false;
    if (!level.isEmpty() && message.level() != level)
        return false;
    if (!source.isEmpty() && !containsText(message.sourceName(), source))
        return false;
    if (query.isEmpty())
        return true;
    return containsText(message.title(), query) || containsText(message.body(), query);
}

// The event's data becomes the record as it is; the type alone picks the kind.
std::optional<MessageChange> MessageChange::fromEvent(const MessageEvent &event)
{
    Kind kind;
    if (event.type == QLatin1String("message.created"))
        kind = Kind::Created;
    else if (event.type == QLatin1String("message.read"))
        kind = Kind::Read;
    else if (event.type == QLatin1String("message.deleted"))
        kind = Kind::Deleted;
    else
        return std::nullopt;
    return MessageChange{kind, Message(event.data)};
}

// The mark is the number the next logged change will get, so the changes logged from now on are
// exactly those with a sequence at or above it. Rows, counters and knowledge are saved too,
// because a landing replays from this moment and not from the state the changes have already
// altered. The first ticket is 1.
quint64 MessageLedger::ask()
{
    const quint64 number = ++m_nextTicket;
    m_tickets.insert(number, Ticket{.mark = m_nextSequence,
                                    .rows = m_rows,
                                    .counts = m_counts,
                                    .countsTrusted = m_countsTrusted,
                                    .known = m_known});
    return number;
}

// Apart from closing the ticket, this makes up for the trimming that apply() put off. With a
// capacity of 20 and 22 rows, the last two go once no other ticket is open. The cut reports no
// RowStep, and the counters stay, since the messages still exist.
void MessageLedger::forget(quint64 ticket)
{
    m_tickets.remove(ticket);
    trimLog();
    if (m_tickets.isEmpty() && m_rows.size() > m_capacity)
        m_rows.resize(m_capacity);
}

QList<MessageChange> MessageLedger::takeChanges(quint64 ticket, Ticket &taken)
{
    // The ticket must be open: an unknown number yields an empty one with mark 0, which would
    // select the whole log.
    taken = m_tickets.take(ticket);
    QList<MessageChange> changes;
    for (const auto &[sequence, change] : m_log)
        if (sequence >= taken.mark)
            changes.append(change);
    // Only after the changes are copied, because with this ticket gone the trim may drop those
    // very entries.
    trimLog();
    return changes;
}

// Drops the entries no open ticket needs. With marks 5 and 8 open, entries below 5 go; with no
// ticket open, the limit is the next sequence number and the log empties.
void MessageLedger::trimLog()
{
    quint64 oldest = m_nextSequence;
    for (const Ticket &ticket : std::as_const(m_tickets))
        oldest = std::min(oldest, ticket.mark);
    while (!m_log.empty() && m_log.front().first < oldest)
        m_log.pop_front();
}

QList<MessageLedger::RowStep> MessageLedger::apply(const MessageChange &change)
{
    // Without an open ticket nobody will replay the change, so it is not logged.
    if (!m_tickets.isEmpty())
        m_log.emplace_back(m_nextSequence++, change);
    QList<RowStep> steps;
    // Rows and knowledge are moved out, which spares a copy when no ticket shares them, and must
    // be moved back before anything reads the members. While a request is open the rows may
    // outgrow the capacity; a landing or forget() settles that.
    State state{.rows = std::move(m_rows),
                .counts = m_counts,
                .capacity = m_capacity,
                .trims = m_tickets.isEmpty(),
                .known = std::move(m_known),
                .steps = &steps};
    applyTo(state, m_filter, change);
    m_rows = std::move(state.rows);
    m_counts = state.counts;
    m_known = std::move(state.known);
    // Weeks of messages read and deleted elsewhere: what is known beyond the
    // rows is let go once it passes the limit (one walk per limit's worth of
    // changes); a later change to one of them asks the service instead.
    if (m_known.size() > m_rows.size() + knownLimit) {
        // The marks of deleted messages go as well, since those are not listed; knows() answers
        // false for them afterwards.
        QSet<QString> listed;
        for (const Message &message : std::as_const(m_rows))
            listed.insert(message.id());
        m_known.removeIf([&](const Knowledge::iterator &it) { return !listed.contains(it.key()); });
    }
    return steps;
}

// The page's own rows are the base and the log is replayed on top. If the page says 40 in total
// and lacks a matching message created since the request, the list gets it at the top and the
// total becomes 41; if the page already holds it, the total stays 40.
void MessageLedger::landFirst(quint64 ticket, const InboxFilter &filter, const MessagePage &page,
                              bool afterGap)
{
    Ticket taken;
    const QList<MessageChange> changes = takeChanges(ticket, taken);
    const QList<Message> items = distinct(page.items);

    // The knowledge comes from the ticket and not from m_known, which already contains the logged
    // changes. A message deleted meanwhile would be found there as deleted, and the replay could
    // not tell which counters to lower.
    State state{.rows = items,
                .counts = {page.total, page.allTotal, page.unreadTotal},
                .capacity = std::max(1, page.page) * pageSize,
                .trims = true,
                .known = taken.known};
    for (const Message &message : items)
        state.known.insert(message.id(), message);
    // Every change reaches the rows; the counters take only those the page missed.
    const QList<bool> missed = unseen(changes, taken, filter, page, true);
    for (qsizetype i = 0; i < changes.size(); ++i)
        applyTo(state, filter, changes.at(i), missed.at(i));

    // This page and what happened since it left are the newest knowledge.
    Knowledge known = afterGap ? Knowledge{} : m_known;
    // The values are read after the replay, so a message that is unread on the page but was read
    // meanwhile is stored as read.
    for (const Message &message : items)
        known.insert(message.id(), state.known.value(message.id()));
    for (const MessageChange &change : changes) {
        const auto it = state.known.constFind(change.id());
        if (change.kind == MessageChange::Kind::Deleted)
            known.insert(change.id(), std::nullopt);
        else if (it != state.known.cend())
            known.insert(change.id(), *it);
    }

    m_rows = std::move(state.rows);
    m_counts = state.counts;
    clamp(m_counts, m_rows);
    m_filter = filter;
    m_capacity = state.capacity;
    m_countsTrusted = true;
    m_known = std::move(known);
}

// The base is the rows saved at the request, with the page appended and all logged changes
// replayed. The page must have been asked with the present filter. When the answer is false the
// rows and counters are untouched but the ticket is spent, so asking again takes a new ask().
bool MessageLedger::landMore(quint64 ticket, const MessagePage &page)
{
    Ticket taken;
    const QList<MessageChange> changes = takeChanges(ticket, taken);
    const QList<Message> items = distinct(page.items);
    const QList<bool> missed = unseen(changes, taken, m_filter, page, false);

    QSet<QString> listed;
    for (const Message &message : std::as_const(taken.rows))
        listed.insert(message.id());
    const bool overlaps = std::any_of(items.cbegin(), items.cend(), [&](const Message &message) {
        return listed.contains(message.id());
    });
    // The page saw every change but those it missed: a removal among them
    // moved the service's pages up, and without an overlap with the list the
    // message at the seam may be on neither.
    bool shifted = false;
    for (qsizetype i = 0; i < changes.size(); ++i)
        shifted = shifted || (!missed.at(i) && removes(changes.at(i), m_filter));
    // Say 20 rows are listed and one is deleted before the service builds page 2. The former 21st
    // message is now on page 1, and page 2 starts with the former 22nd, so the 21st would be lost.
    // A message on both sides proves there is no such hole, and a first page has nothing before it
    // to skip.
    if (page.page > 1 && !overlaps && shifted)
        return false;

    State state{.rows = taken.rows,
                .counts = {page.total, page.allTotal, page.unreadTotal},
                .capacity = std::max(1, page.page) * pageSize,
                .trims = true,
                .known = taken.known};
    // A message already listed keeps its place, so an overlap adds no second row.
    for (const Message &message : items) {
        state.known.insert(message.id(), message);
        if (!listed.contains(message.id()))
            state.rows.append(message);
    }
    // The rows taken before the changes take them all; the counters only
    // those the page missed.
    for (qsizetype i = 0; i < changes.size(); ++i)
        applyTo(state, m_filter, changes.at(i), missed.at(i));

    m_rows = std::move(state.rows);
    m_counts = state.counts;
    clamp(m_counts, m_rows);
    // Rows can exceed the pages asked for: 45 rows after page 2 give a capacity of 45, not 40, so
    // the next new message pushes out one row instead of six.
    m_capacity = std::max(state.capacity, int(m_rows.size()));
    m_countsTrusted = true;
    m_known = std::move(state.known);
    return true;
}

// The replay runs on copies and only its counters are kept. The page has to be the first one of
// the present filter, because unseen() is told to treat a missing new message as proof.
void MessageLedger::landCounts(quint64 ticket, const MessagePage &page)
{
    Ticket taken;
    const QList<MessageChange> changes = takeChanges(ticket, taken);
    const QList<bool> missed = unseen(changes, taken, m_filter, page, true);
    // The saved rows and knowledge are needed even though they are dropped afterwards: they tell
    // whether a changed message was unread and whether it matched the filter.
    State state{.rows = taken.rows,
                .counts = {page.total, page.allTotal, page.unreadTotal},
                .capacity = m_capacity,
                .trims = true,
                .known = taken.known};
    for (const Message &message : page.items)
        state.known.insert(message.id(), message);
    for (qsizetype i = 0; i < changes.size(); ++i)
        applyTo(state, m_filter, changes.at(i), missed.at(i));
    m_counts = state.counts;
    clamp(m_counts, m_rows);
    m_countsTrusted = true;
}

// True for a deleted message too, whose entry is present but holds no record.
bool MessageLedger::knows(const QString &id) const
{
    // Every listed message is known too: no walk of the rows.
    return m_known.contains(id);
}

// Finds the cut between the changes the page reflects and those it missed, and returns true for
// the missed ones. The records on the page narrow the range first, then the service's figures
// choose within it. What neither settles counts as missed.
QList<bool> MessageLedger::unseen(const QList<MessageChange> &changes, const Ticket &ticket,
                                  const InboxFilter &filter, const MessagePage &page, bool first)
{
    if (changes.isEmpty())
        return {};
    enum class Evidence
    {
        Seen,
        Unseen,
        Unknown,
    };
    QHash<QString, const Message *> onPage;
    for (const Message &message : page.items)
        onPage.insert(message.id(), &message);

    const qsizetype n = changes.size();
    QList<Evidence> evidence(n, Evidence::Unknown);
    for (qsizetype i = 0; i < n; ++i) {
        const MessageChange &change = changes.at(i);
        const Message *held = onPage.value(change.id());
        switch (change.kind) {
        case MessageChange::Kind::Created:
            if (held) {
                // Only a first page can prove something by absence; on a further page a new
                // message is not expected.
                evidence[i] = Evidence::Seen;
            } else if (first && filter.matches(change.record)) {
                // Newer than anything, so on the first page once seen; unless
                // a later change took it off, or newer ones pushed it down.
                bool explained = false;
                int newer = 0;
                for (qsizetype j = i + 1; j < n; ++j) {
                    const MessageChange &later = changes.at(j);
                    if (later.id() == change.id() && removes(later, filter))
                        explained = true;
                    if (later.kind == MessageChange::Kind::Created && filter.matches(later.record))
                        ++newer;
                }
                // With 19 newer matching messages this one would still be the 20th on the page, so
                // its absence is proof. With 20 it would have moved to page 2, and nothing is
                // known.
                if (!explained && newer < pageSize)
                    evidence[i] = Evidence::Unseen;
            }
            break;
        case MessageChange::Kind::Read:
            // A message absent from the page proves nothing: it may be on another page or filtered
            // out.
            if (held)
                evidence[i] = held->isUnread() ? Evidence::Unseen : Evidence::Seen;
            break;
        case MessageChange::Kind::Deleted:
            // Still on the page means the service had not deleted it yet; absence could have other
            // causes.
            if (held)
                evidence[i] = Evidence::Unseen;
            break;
        }
    }

    // The service answers a page between two changes of the stream: it saw
    // the first k of them.
    qsizetype low = 0;
    qsizetype high = n;
    // The last seen change sets the lower bound and the first unseen one the upper. With four
    // changes, the first seen and the last unseen, low is 1 and high is 3, so the cut is 1, 2 or
    // 3.
    for (qsizetype i = 0; i < n; ++i) {
        if (evidence.at(i) == Evidence::Seen)
            low = i + 1;
        if (evidence.at(i) == Evidence::Unseen && high == n)
            high = i;
    }
    if (low > high) {
        // No single cut fits (the changes reached the stream out of order):
        // each by its own evidence, the unproven ones as not seen.
        QList<bool> out(n);
        for (qsizetype i = 0; i < n; ++i)
            out[i] = evidence.at(i) != Evidence::Seen;
        return out;
    }

    qsizetype cut = low;
    if (low < high && ticket.countsTrusted) {
        // The service's figures are those when the request left plus the
        // changes it saw: the first cut whose sum matches them.
        enum class State
        {
            Unknown,
            Unread,
            Read,
            Deleted,
        };
        QHash<QString, State> states;
        // Changes already walked take precedence over the saved knowledge, so a read that follows
        // a creation in the same log finds the message unread.
        auto stateOf = [&](const QString &id) {
            if (const auto it = states.constFind(id); it != states.cend())
                return *it;
            const auto known = ticket.known.constFind(id);
            if (known == ticket.known.cend())
                return State::Unknown;
            if (!known->has_value())
                return State::Deleted;
            return (*known)->isUnread() ? State::Unread : State::Read;
        };
        // Unread is a range because deleting an unknown message may or may not lower it: from 5,
        // it becomes 4 to 5.
        int all = ticket.counts.all;
        int unreadLow = ticket.counts.unread;
        int unreadHigh = ticket.counts.unread;
        auto fits = [&] {
            return all == page.allTotal && unreadLow <= page.unreadTotal &&
                   page.unreadTotal <= unreadHigh;
        };
        std::optional<qsizetype> found;
        // At the top of each round the sums include the first k changes. From 50 messages with 5
        // unread, a creation and then its read give 50/5, 51/6 and 51/5; a page reporting 51/6
        // puts the cut at 1, so only the read was missed.
        for (qsizetype k = 0; k <= high; ++k) {
            // The smallest fitting cut wins. A creation and its deletion give equal sums before
            // and after the pair; replaying both as missed cancels out.
            if (k >= low && fits()) {
                found = k;
                break;
            }
            // All changes are summed and tested; there is none left to read.
            if (k == n)
                break;
            const MessageChange &change = changes.at(k);
            const State before = stateOf(change.id());
            switch (change.kind) {
            case MessageChange::Kind::Created:
                ++all;
                ++unreadLow;
                ++unreadHigh;
                states.insert(change.id(), State::Unread);
                break;
            case MessageChange::Kind::Read:
                // The stream reports a read only when it changed something.
                if (before == State::Unread || before == State::Unknown) {
                    --unreadLow;
                    --unreadHigh;
                }
                // A late read does not bring a deleted message back.
                if (before != State::Deleted)
                    states.insert(change.id(), State::Read);
                break;
            case MessageChange::Kind::Deleted:
                if (before == State::Deleted)
                    break;
                --all;
                if (before == State::Unread) {
                    --unreadLow;
                    --unreadHigh;
                } else if (before == State::Unknown) {
                    --unreadLow;
                }
                states.insert(change.id(), State::Deleted);
                break;
            }
        }
        if (found)
            cut = *found;
    }
    QList<bool> out(n);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = i >= cut;
    return out;
}

// The one routine that edits rows, counters and knowledge, both live and in a replay. An uncounted
// change still moves rows and knowledge.
void MessageLedger::applyTo(State &state, const InboxFilter &filter, const MessageChange &change,
                            bool counted)
{
    QList<Message> &rows = state.rows;
    // Uncounted changes write to this throwaway copy, so the cases below need no test at each
    // counter.
    InboxCounts scratch = state.counts;
    InboxCounts &counts = counted ? state.counts : scratch;
    const QString id = change.id();
    // This iterator, and the pointer taken from it, refer into state.known. Each case must finish
    // with them before it inserts there, which may invalidate both.
    const auto known = state.known.constFind(id);
    const Message *prior =
        known != state.known.cend() && known->has_value() ? &known->value() : nullptr;
    // Every listed message is known: an unknown one needs no walk of the rows
    // (the usual new message).
    auto find = [&]() -> qsizetype { return known == state.known.cend() ? -1 : indexOf(rows, id); };
    auto step = [&](RowStep::Kind kind, qsizetype row, const Message &message = {}) {
        if (state.steps)
            state.steps->append({kind, int(row), message});
    };

    switch (change.kind) {
    case MessageChange::Kind::Created: {
        bool held = false;
        // A message announced again moves to the top without being counted twice.
        for (qsizetype row = find(); row >= 0; row = indexOf(rows, id)) {
            held = true;
            rows.removeAt(row);
            step(RowStep::Kind::Remove, row);
        }
        if (!held) {
            ++counts.all;
            ++counts.unread;
        }
        if (filter.matches(change.record)) {
            rows.prepend(change.record);
            step(RowStep::Kind::Insert, 0, change.record);
            if (!held)
                ++counts.total;
        }
        state.known.insert(id, change.record);
        if (state.trims) {
            // The total is not lowered, as the message still exists and a further page can fetch
            // it. It normally stays known, so that its later read or deletion can be counted. With
            // 21 rows and a capacity of 20, the reported row is 20, its index before the removal.
            while (rows.size() > state.capacity) {
                if (state.known.size() > knownLimit)
                    state.known.remove(rows.constLast().id());
                rows.removeLast();
                step(RowStep::Kind::Remove, rows.size());
            }
        }
        break;
    }
    case MessageChange::Kind::Read: {
        if (const qsizetype row = find(); row >= 0) {
            // A row already read leaves the counter alone, so a repeated read is harmless to it.
            if (rows.at(row).isUnread())
                lower(counts.unread);
            if (filter.unreadOnly) {
                rows.removeAt(row);
                step(RowStep::Kind::Remove, row);
                lower(counts.total);
            } else {
                rows[row] = change.record;
                step(RowStep::Kind::Replace, row, change.record);
            }
        } else if (prior && prior->isUnread()) {
            // Not listed but known unread: off the end of the list, or
            // filtered out; it still counted.
            lower(counts.unread);
            if (filter.unreadOnly && filter.matches(*prior))
                lower(counts.total);
        }
        // A deleted message stays deleted when a read arrives after it.
        if (known == state.known.cend() || known->has_value())
            state.known.insert(id, change.record);
        break;
    }
    case MessageChange::Kind::Deleted: {
        if (const qsizetype row = find(); row >= 0) {
            // Taken before the row goes, since the unread counter depends on it.
            const bool unread = rows.at(row).isUnread();
            rows.removeAt(row);
            step(RowStep::Kind::Remove, row);
            lower(counts.total);
            lower(counts.all);
            if (unread)
                lower(counts.unread);
        } else if (prior) {
            // The last known record stands in for the row. Without one no counter moves, as
            // nothing tells which of them the message was part of.
            lower(counts.all);
            if (prior->isUnread())
                lower(counts.unread);
            if (filter.matches(*prior))
                lower(counts.total);
        }
        // From here on the id is known, so knows() tells whether a change can be counted only if
        // asked before the change is applied.
        state.known.insert(id, std::nullopt);
        break;
    }
    }
}

// With 20 rows and a reported total of 19, the total becomes 20 and hasMore() is false.
void MessageLedger::clamp(InboxCounts &counts, const QList<Message> &rows)
{
    // Never fewer results than are listed, so the list never asks for more
    // than it has.
    counts.total = std::max(counts.total, int(rows.size()));
}

} // namespace tesmo
