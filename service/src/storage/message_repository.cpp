#include "storage/message_repository.h"

#include "base/secrets.h"
#include "storage/database.h"

#include "common/text_match.h"
#include <QSqlQuery>
#include <QVariant>

namespace tesmo::service {

namespace {

QString messageQuery(const QString &where)
{
    return QStringLiteral("SELECT user_id, id, title, body, level, source_name, created_at, "
                          "read_at FROM messages ") +
           where;
}

Message readMessage(const QSqlQuery &q)
{
    Message m;
    m.userId = q.value(0).toLongLong();
    m.id = q.value(1).toString();
    m.title = q.value(2).toString();
    m.body = q.value(3).toString();
    m.level = q.value(4).toString();
    m.sourceName = q.value(5).toString();
    m.createdAt = fromIsoText(q.value(6).toString());
    if (!q.value(7).isNull())
        m.readAt = fromIsoText(q.value(7).toString());
    return m;
}

} // namespace

QJsonObject Message::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("body"), body},
        {QStringLiteral("level"), level},
        {QStringLiteral("source_name"), sourceName},
        {QStringLiteral("created_at"), isoText(createdAt)},
        {QStringLiteral("read_at"), readAt ? QJsonValue(isoText(*readAt)) : QJsonValue()},
    };
}

Message MessageRepository::insert(qint64 userId, const QString &title, const QString &body,
                                  const QString &level, const QString &sourceName,
                                  const QDateTime &now)
{
    Message m;
    m.userId = userId;
    m.id = secrets::randomHex(12);
    m.title = title;
    m.body = body;
    m.level = level;
    m.sourceName = sourceName;
    m.createdAt = now.toUTC();
    QSqlQuery q = m_database.prepare(
        QStringLiteral("INSERT INTO messages (id, user_id, title, body, level, source_name, "
                       "title_fold, body_fold, source_fold, created_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // A null QString binds as SQL NULL; the columns hold empty text instead.
    auto text = [](const QString &s) { return s.isNull() ? QStringLiteral("") : s; };
    q.addBindValue(m.id);
    q.addBindValue(userId);
    q.addBindValue(text(title));
    q.addBindValue(text(body));
    q.addBindValue(text(level));
    q.addBindValue(text(sourceName));
    q.addBindValue(text(matchKey(title)));
    q.addBindValue(text(matchKey(body)));
    q.addBindValue(text(matchKey(sourceName)));
    q.addBindValue(isoText(m.createdAt));
    m_database.run(q);
    // What the record says is what was stored (milliseconds).
    m.createdAt = fromIsoText(isoText(m.createdAt));
    return m;
}

QList<Message> MessageRepository::list(qint64 userId, const MessageFilter &filter, int page,
                                       int pageSize, MessageCounts *counts)
{
    // instr() rather than LIKE: the user's text has no wildcards to escape.
    const QString contains = m_database.isShared() ? QStringLiteral("strpos(%1, %2) > 0")
                                                   : QStringLiteral("instr(%1, %2) > 0");
    QString where = QStringLiteral("WHERE user_id = :user");
    if (filter.unreadOnly)
        where += QStringLiteral(" AND read_at IS NULL");
    if (!filter.query.isEmpty())
        where += QStringLiteral(" AND (") +
                 contains.arg(QStringLiteral("title_fold"), QStringLiteral(":q1")) +
                 QStringLiteral(" OR ") +
                 contains.arg(QStringLiteral("body_fold"), QStringLiteral(":q2")) + u')';
    if (!filter.source.isEmpty())
        where += QStringLiteral(" AND ") +
                 contains.arg(QStringLiteral("source_fold"), QStringLiteral(":source"));
    if (!filter.level.isEmpty())
        where += QStringLiteral(" AND level = :level");

    auto bind = [&](QSqlQuery &q) {
        q.bindValue(QStringLiteral(":user"), userId);
        if (!filter.query.isEmpty()) {
            q.bindValue(QStringLiteral(":q1"), filter.query);
            q.bindValue(QStringLiteral(":q2"), filter.query);
        }
        if (!filter.source.isEmpty())
            q.bindValue(QStringLiteral(":source"), filter.source);
        if (!filter.level.isEmpty())
            q.bindValue(QStringLiteral(":level"), filter.level);
    };

    QList<Message> items;
    QSqlQuery q = m_database.prepare(
        messageQuery(where + QStringLiteral(" ORDER BY seq DESC LIMIT :limit OFFSET :offset")));
    bind(q);
    q.bindValue(QStringLiteral(":limit"), pageSize);
    q.bindValue(QStringLiteral(":offset"), qint64(page - 1) * pageSize);
    m_database.run(q);
    while (q.next())
        items.append(readMessage(q));

    QSqlQuery total = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM messages ") + where);
    bind(total);
    m_database.run(total);
    counts->total = total.next() ? total.value(0).toInt() : 0;

    QSqlQuery all = m_database.prepare(
        QStringLiteral("SELECT COUNT(*), "
                       "COALESCE(SUM(CASE WHEN read_at IS NULL THEN 1 ELSE 0 END), 0) "
                       "FROM messages WHERE user_id = ?"));
    all.addBindValue(userId);
    m_database.run(all);
    if (all.next()) {
        counts->allTotal = all.value(0).toInt();
        counts->unreadTotal = all.value(1).toInt();
    }
    return items;
}

std::optional<Message> MessageRepository::find(qint64 userId, const QString &id)
{
    QSqlQuery q = m_database.prepare(messageQuery(QStringLiteral("WHERE user_id = ? AND id = ?")));
    q.addBindValue(userId);
    q.addBindValue(id);
    m_database.run(q);
    if (q.next())
        return readMessage(q);
    return std::nullopt;
}

bool MessageRepository::markRead(qint64 userId, const QString &id, const QDateTime &now)
{
    QSqlQuery q = m_database.prepare(QStringLiteral("UPDATE messages SET read_at = ? "
                                                    "WHERE user_id = ? AND id = ? "
                                                    "AND read_at IS NULL"));
    q.addBindValue(isoText(now));
    q.addBindValue(userId);
    q.addBindValue(id);
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

bool MessageRepository::remove(qint64 userId, const QString &id)
{
    QSqlQuery q =
        m_database.prepare(QStringLiteral("DELETE FROM messages WHERE user_id = ? AND id = ?"));
    q.addBindValue(userId);
    q.addBindValue(id);
    m_database.run(q);
    return q.numRowsAffected() > 0;
}

} // namespace tesmo::service
