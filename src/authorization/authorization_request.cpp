#include "authorization_request.h"

#include "form_query.h"

#include <QHash>

namespace tesmo {

namespace {

const QString authorizeMode = QStringLiteral("authorize");
const QString quickCreateMode = QStringLiteral("quick_create");
const QString s256 = QStringLiteral("S256");

bool isTrimmable(QChar c)
{
    // Every Unicode white-space character, plus the byte-order mark that
    // copy and paste often leaves at the start of a field.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

// ^[A-Za-z0-9][A-Za-z0-9._-]{2,31}$ over the whole text.
bool isValidUsername(QStringView name)
{
    if (name.size() < 3 || name.size() > 32 || !isAsciiAlnum(name.front()))
        return false;
    for (const QChar c : name.mid(1)) {
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    return -1;
}

bool mayContainDotSegments(QStringView path)
{
    return path == QLatin1String(".") || path == QLatin1String("..") ||
           path.startsWith(QLatin1String("./")) || path.startsWith(QLatin1String("../")) ||
           path.contains(QLatin1String("/./")) || path.contains(QLatin1String("/../")) ||
           path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/.."));
}

// RFC 3986 remove_dot_segments. QUrl::NormalizePathSegments in Qt 6.4 leaves
// empty segments behind ("/a/./b/../c" becomes "/a//c"), so it is not used.
QString removeDotSegments(const QString &path)
{
    if (!mayContainDotSegments(path))
        return path;
    QStringList output;
    bool appendSlash = false;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        appendSlash = false;
        if (segment == QLatin1String("..")) {
            if (!output.isEmpty()) {
                output.removeLast();
                if (output.isEmpty())
                    output.append(QString());
            }
            appendSlash = true;
        } else if (segment == QLatin1String(".")) {
            appendSlash = true;
        } else {
            output.append(segment);
        }
    }
    if (appendSlash)
        output.append(QString());
    return output.join(QLatin1Char('/'));
}

// QUrl already lowers scheme and host and normalises escapes (upper-case hex,
// unreserved characters decoded); default ports and dot segments are done here.
QUrl normalised(QUrl url)
{
    if (url.port() != -1 && url.port() == defaultPort(url.scheme()))
        url.setPort(-1);
    QString path = removeDotSegments(url.path(QUrl::FullyEncoded));
    // Without an authority a path may not start with "//", or it would be read
    // back as one; "/." keeps the same path.
    if (url.authority().isEmpty() && path.startsWith(QLatin1String("//")))
        path.prepend(QLatin1String("/."));
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

void putParameter(QueryPairs &map, const QString &name, const QString &value)
{
    for (auto &pair : map) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    map.append({name, value});
}

} // namespace

std::optional<AuthorizationRequest> AuthorizationRequest::tryParse(const QUrl &uri)
{
    if (!uri.isValid() || uri.scheme().compare(QLatin1String("tesmo"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (uri.host().compare(QLatin1String("authorize"), Qt::CaseInsensitive) != 0)
        return std::nullopt;

    const auto pairs = formquery::decode(uri.query(QUrl::FullyEncoded));
    if (!pairs)
        return std::nullopt;
    QHash<QString, QString> parameters;
    for (const auto &[name, value] : *pairs)
        parameters.insert(name, value); // the last value counts

    const auto optional = [&](const QString &name) -> std::optional<QString> {
        if (const auto it = parameters.constFind(name); it != parameters.cend())
            return *it;
        return std::nullopt;
    };

    AuthorizationRequest request;
    request.m_clientId = parameters.value(QStringLiteral("client_id"));
    const QString redirectText = parameters.value(QStringLiteral("redirect_uri"));
    request.m_state = parameters.value(QStringLiteral("state"));
    request.m_codeChallenge = parameters.value(QStringLiteral("code_challenge"));
    const QString method = parameters.value(QStringLiteral("code_challenge_method"));
    request.m_mode = optional(QStringLiteral("mode")).value_or(authorizeMode);
    if (const auto username = optional(QStringLiteral("username")))
        request.m_username = trimmed(*username);
    if (const auto email = optional(QStringLiteral("email")))
        request.m_email = trimmed(*email);

    const QUrl redirect(redirectText, QUrl::TolerantMode);

    if (request.m_clientId.isEmpty())
        return std::nullopt;
    if (!redirect.isValid() || redirect.scheme().isEmpty())
        return std::nullopt;
    request.m_redirectUri = normalised(redirect);
    if (!request.m_redirectUri.isValid())
        return std::nullopt;
    // The error callback decodes the return address's own query; one that does
    // not decode could not be answered, so the link is refused here.
    if (!formquery::decode(request.m_redirectUri.query(QUrl::FullyEncoded)))
        return std::nullopt;

    if (request.m_state.isEmpty() || request.m_codeChallenge.isEmpty() || method != s256)
        return std::nullopt;
    if (request.m_mode != authorizeMode && request.m_mode != quickCreateMode)
        return std::nullopt;
    if (request.m_mode == quickCreateMode &&
        !isValidUsername(request.m_username.value_or(QString())))
        return std::nullopt;
    if (request.m_email && !request.m_email->isEmpty() &&
        !request.m_email->contains(QLatin1Char('@')))
        return std::nullopt;
    if (request.m_email && request.m_email->isEmpty())
        request.m_email.reset();

    request.m_codeChallengeMethod = s256;
    return request;
}

QString AuthorizationRequest::redirectUriText() const
{
    return m_redirectUri.toString(QUrl::FullyEncoded);
}

bool AuthorizationRequest::isQuickCreate() const
{
    return m_mode == quickCreateMode;
}

// QJsonObject keeps its members sorted by name, so the serialised body lists
// them alphabetically; the service reads them by name.
QJsonObject AuthorizationRequest::toJson() const
{
    return QJsonObject{
        {QStringLiteral("client_id"), m_clientId},
        {QStringLiteral("redirect_uri"), redirectUriText()},
        {QStringLiteral("state"), m_state},
        {QStringLiteral("code_challenge"), m_codeChallenge},
        {QStringLiteral("code_challenge_method"), m_codeChallengeMethod},
    };
}

QJsonObject AuthorizationRequest::toQuickAccountJson(const QString &password) const
{
    QJsonObject body = toJson();
    body.insert(QStringLiteral("username"), m_username.value_or(QString()));
    if (m_email)
        body.insert(QStringLiteral("email"), *m_email);
    body.insert(QStringLiteral("password"), password);
    return body;
}

QUrl AuthorizationRequest::errorCallback() const
{
    return callback({{QStringLiteral("error"), QStringLiteral("access_denied")}});
}

QUrl AuthorizationRequest::callback(const QList<QPair<QString, QString>> &parameters) const
{
    QueryPairs map;
    if (m_redirectUri.hasQuery()) {
        for (const auto &[name, value] :
             formquery::decode(m_redirectUri.query(QUrl::FullyEncoded)).value_or(QueryPairs()))
            putParameter(map, name, value);
    }
    for (const auto &[name, value] : parameters)
        putParameter(map, name, value);
    putParameter(map, QStringLiteral("state"), m_state);

    QUrl url = m_redirectUri;
    url.setQuery(formquery::encode(map), QUrl::StrictMode);
    return url;
}

} // namespace tesmo
