// The inbox: listing, reading and deleting messages, and sending them.
#include "base/secrets.h"
#include "routes/service_call.h"

#include "common/text_match.h"
#include <QJsonArray>

namespace tesmo::service {

using namespace calls;

// Stores the message first and publishes it second, so the event carries the stored message and a
// client that reacts to it by listing the inbox can find it there.
Message ServiceServer::deliver(qint64 userId, const QString &title, const QString &body,
                               const QString &level, const QString &sourceName)
{
    const Message message =
        m_store.messages().insert(userId, title, body, level, sourceName, now());
    m_relay.publish(userId, "message.created", message.toJson());
    return message;
}

ServiceServer::Reply ServiceServer::listMessages(Call &call)
{
    const AccessGrant grant = authenticate(call);
    // A missing parameter gives the fallback, but one that is present and empty does not parse as
    // a number and is refused with 400.
    auto integer = [&](const QString &name, int fallback, int low, int high) {
        const auto text = call.parameter(name);
        if (!text)
            return fallback;
        bool ok = false;
        const int value = text->toInt(&ok);
        if (!ok || value < low || value > high)
            throw HttpError(
                400,
                QStringLiteral("参数 %1 必须是 %2 到 %3 之间的整数").arg(name).arg(low).arg(high));
        return value;
    };
    // The upper bounds also keep the arithmetic small: 1000000 pages of 100 make 100000000, which
    // still fits in an int.
    const int page = integer(QStringLiteral("page"), 1, 1, 1000000);
    const int pageSize = integer(QStringLiteral("page_size"), 20, 1, 100);

    MessageFilter filter;
    // Absent, empty, "false" and "0" leave the filter off. Other spellings are refused rather than
    // ignored, so a typing error does not quietly return the whole list.
    if (const auto unread = call.parameter(QStringLiteral("unread_only"))) {
        if (*unread == QLatin1String("true") || *unread == QLatin1String("1"))
            filter.unreadOnly = true;
        else if (!unread->isEmpty() && *unread != QLatin1String("false") &&
                 *unread != QLatin1String("0"))
            throw HttpError(400, QStringLiteral("参数 unread_only 只能是 true 或 false"));
    }
    filter.query = matchKey(call.parameter(QStringLiteral("q")).value_or(QString()).trimmed());
    filter.source =
        matchKey(call.parameter(QStringLiteral("source")).value_or(QString()).trimmed());
    // Empty means no filter by level, so only a non-empty value is checked against the known ones.
    filter.level = call.parameter(QStringLiteral("level")).value_or(QString());
    if (!filter.level.isEmpty() && !levels.contains(filter.level))
        throw HttpError(400, QStringLiteral("参数 level 只能是 info、success、warning 或 error"));

    // Filled in by list through the pointer, in the same call that fetches the page.
    MessageCounts counts;
    const QList<Message> items =
        m_store.messages().list(grant.userId, filter, page, pageSize, &counts);
    QJsonArray list;
    for (const Message &m : items)
        list.append(m.toJson());
    return {200,
            {{QStringLiteral("data"), list},
             {QStringLiteral("meta"), QJsonObject{
                                          {QStringLiteral("page"), page},
                                          {QStringLiteral("page_size"), pageSize},
                                          {QStringLiteral("total"), counts.total},
                                          {QStringLiteral("all_total"), counts.allTotal},
                                          {QStringLiteral("unread_total"), counts.unreadTotal},
                                      }}}};
}

// Marking a message that is already read succeeds with 200 but publishes nothing, so repeating the
// call is harmless to other listeners.
ServiceServer::Reply ServiceServer::markRead(Call &call)
{
    const QString &id = call.target;
    const AccessGrant grant = authenticate(call);
    // Looked up first because a false result from markRead would not tell a missing message from
    // one already read.
    if (!m_store.messages().find(grant.userId, id))
        throw HttpError(404, QStringLiteral("消息不存在"));
    const bool changed = m_store.messages().markRead(grant.userId, id, now());
    // Read again so that the reply and the event show the message as it is after the change.
    const auto message = m_store.messages().find(grant.userId, id);
    if (!message)
        throw HttpError(404, QStringLiteral("消息不存在"));
    if (changed)
        m_relay.publish(grant.userId, "message.read", message->toJson());
    return {200, data(message->toJson())};
}

// The user's number goes into the removal, so an id outside the user's own inbox ends in 404.
// Deleting the same message twice gives 404 the second time, and no second event.
ServiceServer::Reply ServiceServer::deleteMessage(Call &call)
{
    const QString &id = call.target;
    const AccessGrant grant = authenticate(call);
    if (!m_store.messages().remove(grant.userId, id))
        throw HttpError(404, QStringLiteral("消息不存在"));
    // The id is all that the event and the reply carry, as the message itself is gone by now.
    const QJsonObject deleted{{QStringLiteral("id"), id}};
    m_relay.publish(grant.userId, "message.deleted", deleted);
    return {200, data(deleted)};
}

// Called by applications, not by signed-in users: the bearer value is the sending key from
// registerApplication or reissueSendingKey. The message's source name is taken from the
// application found by that key, so a sender cannot choose it in the body.
ServiceServer::Reply ServiceServer::notify(Call &call)
{
    const QString key = bearer(call.request);
    // Without a key there is no lookup, and the request ends in the same 401 as an unknown key.
    const auto app =
        key.isEmpty() ? std::nullopt : m_store.applications().byKeyHash(secrets::tokenHash(key));
    if (!app)
        throw HttpError(401, QStringLiteral("发送密钥无效"));
    const QJsonObject body = call.jsonBody();
    const QString account = requiredText(body, QStringLiteral("account")).trimmed();
    const QString title = requiredText(body, QStringLiteral("title")).trimmed();
    const QString text = optionalText(body, QStringLiteral("body")).value_or(QString());
    const QString level =
        optionalText(body, QStringLiteral("level")).value_or(QStringLiteral("info"));
    if (title.isEmpty())
        throw HttpError(400, QStringLiteral("标题不能为空"));
    // Counted in code points after trimming, so 200 emoji of two UTF-16 units each still fit.
    if (codePoints(title) > 200)
        throw HttpError(400, QStringLiteral("标题不能超过 200 个字符"));
    if (!levels.contains(level))
        throw HttpError(400, QStringLiteral("参数 level 只能是 info、success、warning 或 error"));
    // Looked up last, so the 404 for an unknown account appears only for a valid key and an
    // otherwise valid message.
    const auto user = m_store.users().byAccount(account);
    if (!user)
        throw HttpError(404, QStringLiteral("账号不存在"));
    return {201, data(deliver(user->id, title, text, level, app->name).toJson())};
}

} // namespace tesmo::service
