#pragma once

#include "api/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace tesmo {

// The filters the service applies to a page, applied here to a record that
// arrives live.
struct InboxFilter
{
    bool unreadOnly = false;
    QString level;
    QString query;
    QString source;

    bool isActive() const;
    bool matches(const Message &message) const;
    bool operator==(const InboxFilter &) const = default;
};

struct InboxCounts
{
    int total = 0;  // matching the list's filter
    int all = 0;    // every message of the user
    int unread = 0; // every unread message of the user
    bool operator==(const InboxCounts &) const = default;
};

// A change to one message: an event of the stream, or the user's own read
// or delete once the service has confirmed it.
struct MessageChange
{
    enum class Kind
    {
        Created,
        Read,
        Deleted,
    };
    Kind kind = Kind::Created;
    Message record; // only the id for Deleted

    // None for event types the inbox does not know.
    static std::optional<MessageChange> fromEvent(const MessageEvent &event);
    QString id() const { return record.id(); }
};

// The one place where pages and changes meet, by message id.
//
// It holds the listed rows and the counters, and what it knows of messages
// beyond the rows (read, or deleted, or matching another filter). A change is
// applied at once; while a page is on its way the change is also logged, and
// when the page lands the rows and counters become those of the quiet order:
// the page first, then only the logged changes the page cannot have seen.
// Which ones it saw is read from the page itself (the records it holds), from
// the service's figures against the counters when the request left, and from
// the order of the stream (a page reflects a prefix of the changes).
class MessageLedger
{
public:
    static constexpr int pageSize = 20;

    // One step of the rows, so that a view's model can follow a change
    // without comparing whole lists.
    struct RowStep
    {
        enum class Kind
        {
            Insert,
            Remove,
            Replace,
        };
        Kind kind;
        int row;
        Message message; // Insert, Replace
    };

    const QList<Message> &rows() const { return m_rows; }
    const InboxCounts &counts() const { return m_counts; }
    const InboxFilter &filter() const { return m_filter; }
    bool hasMore() const { return m_rows.size() < m_counts.total; }
    // The page that holds the first matching message not listed yet.
    int nextPage() const { return int(m_rows.size()) / pageSize + 1; }

    // A page request leaves now; its ticket names it when it lands.
    quint64 ask();
    // Its answer is dropped (failed, or overtaken).
    void forget(quint64 ticket);
    // A first page asked with `filter`: it replaces the rows. What is known
    // of messages beyond it is kept unless `afterGap` (changes may have been
    // missed while no stream was listened to).
    void landFirst(quint64 ticket, const InboxFilter &filter, const MessagePage &page,
                   bool afterGap);
    // A further page: appended by id. False when it may have skipped a
    // message (the list shrank while it was taken): nothing was appended and
    // the caller asks again.
    bool landMore(quint64 ticket, const MessagePage &page);

    // The service's figures alone, from a page of the list's filter; the rows
    // stay as they are.
    void landCounts(quint64 ticket, const MessagePage &page);

    // Applies a change now; the steps the rows took.
    QList<RowStep> apply(const MessageChange &change);
    // Whether a change to `id` can be counted: it is listed, or known.
    bool knows(const QString &id) const;

private:
    using Knowledge = QHash<QString, std::optional<Message>>; // none: deleted

    struct State
    {
        QList<Message> rows;
        InboxCounts counts;
        int capacity = pageSize;
        bool trims = true;
        Knowledge known;
        QList<RowStep> *steps = nullptr; // recorded when set
    };

    struct Ticket
    {
        quint64 mark = 0;
        QList<Message> rows;
        InboxCounts counts;
        bool countsTrusted = false;
        Knowledge known;
    };

    // `counted`: the change moves the counters too.
    static void applyTo(State &state, const InboxFilter &filter, const MessageChange &change,
                        bool counted = true);
    // For each logged change: the page cannot have seen it.
    static QList<bool> unseen(const QList<MessageChange> &changes, const Ticket &ticket,
                              const InboxFilter &filter, const MessagePage &page, bool first);
    QList<MessageChange> takeChanges(quint64 ticket, Ticket &taken);
    void trimLog();
    static void clamp(InboxCounts &counts, const QList<Message> &rows);

    QList<Message> m_rows;
    InboxCounts m_counts;
    InboxFilter m_filter;
    // Rows kept once no page is on its way: the pages asked so far.
    int m_capacity = pageSize;
    // The counters came from a page and changes since: worth comparing.
    bool m_countsTrusted = false;
    Knowledge m_known;

    QHash<quint64, Ticket> m_tickets;
    quint64 m_nextTicket = 0;
    std::deque<std::pair<quint64, MessageChange>> m_log;
    quint64 m_nextSequence = 0;
};

} // namespace tesmo
