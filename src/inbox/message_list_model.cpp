/*
 * Presents messages to a Qt view as a flat list, each field under its own role, and reports
 * changes row by row so the view can keep its state. Whole lists come in through reset() or
 * sync(), where sync() reduces the difference to single removals, insertions and replacements.
 * Alongside the rows, m_ids counts how many rows carry each id; whatever edits m_items must update
 * it too, because indexOf() trusts it. Times are worded relative to the injected clock when they
 * are read, so they go stale until redrawTimes() is called.
 */
#include "inbox/message_list_model.h"

#include <QTimeZone>

namespace tesmo {

// An unknown or empty level gets the "info" look, so a row is never without kind, icon and label.
LevelVisual LevelVisual::of(const QString &level)
{
    // Exact, case-sensitive: "Success" is an ordinary message.
    if (level == QLatin1String("success"))
        return {QStringLiteral("success"), QStringLiteral("check_circle_outline"),
                MessageListModel::tr("成功通知")};
    if (level == QLatin1String("warning"))
        return {QStringLiteral("warning"), QStringLiteral("warning_amber"),
                MessageListModel::tr("提醒通知")};
    if (level == QLatin1String("error"))
        return {QStringLiteral("error"), QStringLiteral("error_outline"),
                MessageListModel::tr("异常通知")};
    return {QStringLiteral("info"), QStringLiteral("notifications_none"),
            MessageListModel::tr("普通通知")};
}

MessageListModel::MessageListModel(const Clock &clock, QObject *parent)
    : QAbstractListModel(parent), m_clock(clock)
{}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : count();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, so the access below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Message &message = m_items.at(index.row());
    switch (role) {
    case IdRole:
        return message.id();
    case TitleRole:
        return message.title();
    case BodyRole:
        return message.body();
    case SourceNameRole:
        return sourceNameOf(message);
    case TimeRole:
        return formatTime(message.createdAt(), m_clock.now());
    case UnreadRole:
        return message.isUnread();
    case LevelRole:
        return LevelVisual::of(message.level()).kind;
    case LevelIconRole:
        return LevelVisual::of(message.level()).icon;
    case LevelLabelRole:
        return LevelVisual::of(message.level()).label;
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{IdRole, "id"},
            {TitleRole, "title"},
            {BodyRole, "body"},
            {SourceNameRole, "sourceName"},
            {TimeRole, "time"},
            {UnreadRole, "unread"},
            {LevelRole, "level"},
            {LevelIconRole, "levelIcon"},
            {LevelLabelRole, "levelLabel"}};
}

// The hash answers for absent ids without a walk. If several rows share the id, the first is
// returned.
int MessageListModel::indexOf(const QString &id) const
{
    if (!m_ids.contains(id))
        return -1;
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id() == id)
            return int(row);
    }
    return -1;
}

void MessageListModel::reset(QList<Message> items)
{
    const int before = count();
    beginResetModel();
    m_items = std::move(items);
    m_ids.clear();
    // Counted before the reset ends, so that a slot reacting to it already gets right answers from
    // indexOf().
    for (const Message &message : std::as_const(m_items))
        adjustIdCount(message, 1);
    endResetModel();
    if (before != count())
        Q_EMIT countChanged();
}

// Turns the present rows into the given ones with small steps. From A, B, C to D, A, C, row B is
// removed and D inserted at 0, while A and C are not touched. Repeated ids are matched by their
// number.
void MessageListModel::sync(const QList<Message> &items)
{
    QHash<QString, int> wanted;
    for (const Message &message : items)
        ++wanted[message.id()];
    // Rows whose id is not wanted (or wanted fewer times) leave first.
    QHash<QString, int> kept;
    // Walks from the end, so a removal does not shift the rows still to be visited. Of surplus
    // copies the last ones stay.
    for (int row = count() - 1; row >= 0; --row) {
        const QString &id = m_items.at(row).id();
        if (kept.value(id) < wanted.value(id))
            ++kept[id];
        else
            removeAt(row);
    }
    for (int row = 0; row < int(items.size()); ++row) {
        const Message &message = items.at(row);
        if (row < count() && m_items.at(row).id() == message.id()) {
            // Rows with equal content send no signal, which spares the view a redraw.
            if (m_items.at(row).json() != message.json())
                replace(row, message);
            continue;
        }
        // Moved up from further down, or new.
        int from = -1;
        // Rows above this one already match the target, so only those below can supply the
        // message. From A, B, C to C, A, B, row C is taken from 2 and put at 0, after which A and
        // B fit.
        for (int later = row + 1; later < count(); ++later) {
            if (m_items.at(later).id() == message.id()) {
                from = later;
                break;
            }
        }
        if (from >= 0)
            removeAt(from);
        insert(row, message);
    }
    while (count() > items.size())
        removeAt(count() - 1);
}

void MessageListModel::append(const QList<Message> &items)
{
    // An empty insertion would announce a last row before the first, which Qt does not allow.
    if (items.isEmpty())
        return;
    beginInsertRows({}, count(), count() + int(items.size()) - 1);
    m_items.append(items);
    for (const Message &message : items)
        adjustIdCount(message, 1);
    endInsertRows();
    Q_EMIT countChanged();
}

void MessageListModel::prepend(const Message &message)
{
    insert(0, message);
}

// Qt needs the announcement before the list changes and the end after it; the id count is updated
// in between, so it is right when views react.
void MessageListModel::insert(int row, const Message &message)
{
    beginInsertRows({}, row, row);
    m_items.insert(row, message);
    adjustIdCount(message, 1);
    endInsertRows();
    Q_EMIT countChanged();
}

void MessageListModel::replace(int row, const Message &message)
{
    // The old id is released before the row is overwritten, as the new message may carry a
    // different one.
    adjustIdCount(m_items.at(row), -1);
    m_items[row] = message;
    adjustIdCount(message, 1);
    const QModelIndex changed = index(row);
    // No roles are named, which tells views that all of them may have changed.
    Q_EMIT dataChanged(changed, changed);
}

void MessageListModel::removeAt(int row)
{
    beginRemoveRows({}, row, row);
    // Must come before the removal, while the row still holds its id.
    adjustIdCount(m_items.at(row), -1);
    m_items.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

// Needed as time passes: a row showing a clock time must show a date after midnight though its
// message is unchanged. Only the time role is announced.
void MessageListModel::redrawTimes()
{
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), {TimeRole});
}

void MessageListModel::adjustIdCount(const Message &message, int delta)
{
    // Creates a zero entry for a new id. Entries that fall back to zero are removed, because
    // indexOf() takes mere presence as proof of a row.
    int &rows = m_ids[message.id()];
    rows += delta;
    if (rows <= 0)
        m_ids.remove(message.id());
}

// The same values as data() gives, in a map under the role names, for a message that need not be
// in the list. A field added to one belongs in the other.
QVariantMap MessageListModel::describe(const Message &message) const
{
    const LevelVisual level = LevelVisual::of(message.level());
    return {{QStringLiteral("id"), message.id()},
            {QStringLiteral("title"), message.title()},
            {QStringLiteral("body"), message.body()},
            {QStringLiteral("sourceName"), sourceNameOf(message)},
            {QStringLiteral("time"), formatTime(message.createdAt(), m_clock.now())},
            {QStringLiteral("unread"), message.isUnread()},
            {QStringLiteral("level"), level.kind},
            {QStringLiteral("levelIcon"), level.icon},
            {QStringLiteral("levelLabel"), level.label}};
}

// Today gives the time, such as 07:30, another day of this year month and day, such as 3月7日, and
// other years the full date without padding. Empty or unreadable input gives an empty string.
QString MessageListModel::formatTime(const QString &value, const QDateTime &now)
{
    if (value.isEmpty())
        return {};
    QDateTime moment = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!moment.isValid())
        return {};
    // Days are compared in local time: 23:30 UTC is already the next day at 07:30 in a zone eight
    // hours ahead.
    const QDate day = moment.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return moment.toLocalTime().toString(QStringLiteral("HH:mm"));
    if (day.year() == today.year())
        return tr("%1月%2日").arg(day.month()).arg(day.day());
    return QStringLiteral("%1/%2/%3").arg(day.year()).arg(day.month()).arg(day.day());
}

// A name of spaces alone counts as missing and gets the general label.
QString MessageListModel::sourceNameOf(const Message &message)
{
    const QString name = message.sourceName().trimmed();
    return name.isEmpty() ? tr("Tesmo通知") : name;
}

} // namespace tesmo
