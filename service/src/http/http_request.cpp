/*
 * Looks up header fields, splits a request target into path and query, and maps status codes to
 * phrases.
 */
#include "http/http_request.h"

namespace tesmo::service {

// The first match in stored order wins, so a repeated field yields its earliest value. A field
// that is present but empty returns an empty array, not nullopt.
std::optional<QByteArray> HttpRequest::header(const QByteArray &name) const
{
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return std::nullopt;
}

QByteArray HttpRequest::path() const
{
    QByteArray rest = target;
    // The absolute form (RFC 9112 section 3.2.2) names the origin first.
    if (!rest.startsWith('/')) {
        const qsizetype scheme = rest.indexOf("://");
        if (scheme < 0)
            return {};
        const qsizetype slash = rest.indexOf('/', scheme + 3);
        rest = slash < 0 ? QByteArray("/") : rest.mid(slash);
    }
    const qsizetype end = rest.indexOf('?');
    return end < 0 ? rest : rest.left(end);
}

QByteArray HttpRequest::query() const
{
    // Only the first question mark splits, so later ones stay in the query.
    const qsizetype start = target.indexOf('?');
    return start < 0 ? QByteArray() : target.mid(start + 1);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace tesmo::service
