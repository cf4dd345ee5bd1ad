/*
 * Reads and checks request fields, builds the keys under which attempts are counted, and wraps
 * values for replies. Nothing here keeps state between calls. The field checks refuse by throwing
 * HttpError 400, so a route can use a returned value without testing it for errors. The key
 * builders put a different prefix on each kind of key, so an address, an account and an unknown
 * login name cannot share a count by accident.
 */
#include "routes/service_call.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

namespace tesmo::service::calls {

namespace {

constexpr int maxPasswordLength = 1024;
// Counted in UTF-16 code units, as the client's form counts them.
constexpr int minPasswordLength = 8;

} // namespace

const QStringList levels = {QStringLiteral("info"), QStringLiteral("success"),
                            QStringLiteral("warning"), QStringLiteral("error")};

QString signedOutMessage()
{
    return QStringLiteral("登录状态已失效，请重新登录");
}

// 429 is left out so that being turned away by the limit does not count as a further failure.
// Server errors are not the client's doing.
bool isRefusal(int status)
{
    return status >= 400 && status < 500 && status != 429;
}

QString addressKey(const QHostAddress &address)
{
    // Also true for an IPv4 address mapped into IPv6, so a client gets one key whichever way the
    // socket reports it.
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4)
        return QStringLiteral("address:") + QHostAddress(ipv4).toString();
    // One IPv6 subscriber usually holds a whole /64.
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QStringLiteral("address:") + QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// Known accounts by number, so that a user name and an e-mail address share one count.
QString accountKey(qint64 userId)
{
    return QStringLiteral("user:") + QString::number(userId);
}

// "Admin" and "admin" both give "login:admin", so changing case does not start a new count.
QString identifierKey(const QString &identifier)
{
    return QStringLiteral("login:") + identifier.toCaseFolded();
}

QString bearer(const HttpRequest &request)
{
    const QByteArray value = request.header("Authorization").value_or(QByteArray()).trimmed();
    if (!value.startsWith("Bearer ") && !value.startsWith("bearer "))
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

// An emoji outside the basic plane is two UTF-16 units but counts as one here.
int codePoints(const QString &text)
{
    return int(text.toUcs4().size());
}

// An empty string passes; callers that need content check for it themselves.
QString requiredText(const QJsonObject &body, const QString &key)
{
    const auto value = body.value(key);
    if (value.isUndefined() || value.isNull())
        throw HttpError(400, QStringLiteral("缺少参数 %1").arg(key));
    if (!value.isString())
        throw HttpError(400, QStringLiteral("参数 %1 的类型不正确").arg(key));
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject &body, const QString &key)
{
    const auto value = body.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw HttpError(400, QStringLiteral("参数 %1 的类型不正确").arg(key));
    return value.toString();
}

bool isUsername(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{2,31}$"));
    return pattern.match(text).hasMatch();
}

void checkEmail(const QString &email)
{
    if (!email.contains(u'@') || email.size() > 254 || email.startsWith(u'@') ||
        email.endsWith(u'@'))
        throw HttpError(400, QStringLiteral("邮箱格式不正确"));
}

void checkPassword(const QString &password)
{
    if (password.size() < minPasswordLength)
        throw HttpError(400, QStringLiteral("密码至少需要 8 个字符"));
    if (password.size() > maxPasswordLength)
        throw HttpError(400, QStringLiteral("密码过长"));
}

QJsonObject userJson(const User &user)
{
    // Absent values become JSON null, so all four keys are present in every answer.
    auto text = [](const std::optional<QString> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    return {
        {QStringLiteral("account"), user.account},
        {QStringLiteral("display_name"), text(user.displayName)},
        {QStringLiteral("email"), text(user.email)},
        {QStringLiteral("username"), text(user.username)},
    };
}

QJsonObject data(const QJsonValue &value)
{
    return {{QStringLiteral("data"), value}};
}

} // namespace tesmo::service::calls
