#include "authorization/authorization_request.h"

#include "common/form_codec.h"
#include "common/return_address.h"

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

// Narrows the range from both ends and copies once; blank text gives an empty string. For U+FEFF,
// space, "bob", space the range ends as 2 to 5.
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
    // The length test comes first because front() needs a non-empty view. "ab" is refused, "a.b"
    // passes.
    if (name.size() < 3 || name.size() > 32 || !isAsciiAlnum(name.front()))
        return false;
    for (const QChar c : name.mid(1)) {
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

} // namespace

std::optional<AuthorizationRequest> AuthorizationRequest::tryParse(const QUrl &uri)
{
    if (!uri.isValid() || uri.scheme().compare(QLatin1String("tesmo"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (uri.host().compare(QLatin1String("authorize"), Qt::CaseInsensitive) != 0)
        return std::nullopt;

    // Asked for fully encoded so that an escaped "&" or "=" inside a value is still escaped when
    // the decoder splits the pairs.
    const auto pairs = form_codec::decode(uri.query(QUrl::FullyEncoded));
    if (!pairs)
        return std::nullopt;
    QHash<QString, QString> parameters;
    for (const auto &[name, value] : *pairs)
        parameters.insert(name, value); // the last value counts

    // Tells a missing parameter from an empty one: without a mode the link means "authorize", but
    // "mode=" gives an empty mode, which is refused below.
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

    // A missing parameter reads as an empty string, so the isEmpty() checks cover absent and empty
    // alike.
    if (request.m_clientId.isEmpty())
        return std::nullopt;
    if (!redirect.isValid() || redirect.scheme().isEmpty())
        return std::nullopt;
    request.m_redirectUri = returnaddress::normalised(redirect);
    if (!request.m_redirectUri.isValid())
        return std::nullopt;
    // The error callback decodes the return address's own query; one that does
    // not decode could not be answered, so the link is refused here.
    if (!form_codec::decode(request.m_redirectUri.query(QUrl::FullyEncoded)))
        return std::nullopt;

    if (request.m_state.isEmpty() || request.m_codeChallenge.isEmpty() || method != s256)
        return std::nullopt;
    if (request.m_mode != authorizeMode && request.m_mode != quickCreateMode)
        return std::nullopt;
    // toQuickAccountJson() sends the username, so its form is checked for this mode; a missing one
    // becomes the empty string and fails the length test.
    if (request.m_mode == quickCreateMode &&
        !isValidUsername(request.m_username.value_or(QString())))
        return std::nullopt;
    if (request.m_email && !request.m_email->isEmpty() &&
        !request.m_email->contains(QLatin1Char('@')))
        return std::nullopt;
    // An email of blanks was trimmed to nothing. Resetting it makes toQuickAccountJson() leave the
    // member out instead of sending an empty string.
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

// Extends the toJson() body. The password goes from the caller straight into the result and is not
// stored in the request.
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
    FormPairs all = parameters;
    all.append({QStringLiteral("state"), m_state});
    return form_codec::withParameters(m_redirectUri, all);
}

} // namespace tesmo
