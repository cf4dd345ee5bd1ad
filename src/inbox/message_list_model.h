#pragma once

#include "api/message.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

// How a message's level is drawn: one of four looks, chosen by exact match.
struct LevelVisual
{
    QString kind;  // "success", "warning", "error" or "info" (every other value)
    QString icon;  // glyph name of the Icon control
    QString label; // "成功通知" …

    static LevelVisual of(const QString &level);
};

// The loaded messages, newest first, as the views bind to them. Every change
// is announced row by row (insert, remove, dataChanged), never as a reset
// for one event.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the inbox")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        TitleRole,      // "" when absent
        BodyRole,       // "" when absent
        SourceNameRole, // trimmed, "Tesmo通知" when empty
        TimeRole,       // formatTime(created_at) at the moment it is read
        UnreadRole,
        LevelRole, // LevelVisual::kind
        LevelIconRole,
        LevelLabelRole,
    };
    Q_ENUM(Role)

    explicit MessageListModel(const Clock &clock, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const Message &at(int row) const { return m_items.at(row); }
    const QList<Message> &items() const { return m_items; }
    // Row of the first message with `id`, -1 when none.
    int indexOf(const QString &id) const;
    bool contains(const QString &id) const { return indexOf(id) >= 0; }

    // Replaces the whole list (a new first page).
    void reset(QList<Message> items);
    // Becomes `items`, announcing each row that left, came or changed.
    void sync(const QList<Message> &items);
    void append(const QList<Message> &items);
    void prepend(const Message &message);
    void insert(int row, const Message &message);
    void replace(int row, const Message &message);
    void removeAt(int row);
    // The day moved on: every row's time is read again.
    void redrawTimes();
    // Every role of `message`, by role name; what the message dialog shows.
    QVariantMap describe(const Message &message) const;

    // "09:05" today, "3月7日" this year, "2024/3/7" before; "" when absent or
    // unparsable. Compared on the local calendar at `now`.
    static QString formatTime(const QString &value, const QDateTime &now);
    static QString sourceNameOf(const Message &message);

Q_SIGNALS:
    void countChanged();

private:
    // Adds `delta` to the rows m_ids counts for the message's id.
    void adjustIdCount(const Message &message, int delta);

    const Clock &m_clock;
    QList<Message> m_items;
    // How many rows hold each id: a live event for a message that is not
    // listed (the usual new one) is answered without walking the list.
    QHash<QString, int> m_ids;
};

} // namespace tesmo
