// The authorization link parser and its error callback: a link either is
// refused or gives a request whose refusal address goes back to the same
// scheme, host, port and path, says access_denied and carries the state.
#include "authorization/authorization_request.h"
#include "common/form_codec.h"

#include <cstdint>
#include <cstdlib>

using namespace tesmo;

namespace {

std::optional<QString> lastValue(const FormPairs &pairs, const QString &name)
{
    std::optional<QString> found;
    for (const auto &[key, value] : pairs) {
        if (key == name)
            found = value;
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto request = AuthorizationRequest::tryParse(QUrl(text));
    if (!request)
        return 0;
    if (request->clientId().isEmpty() || request->state().isEmpty() ||
        request->codeChallengeMethod() != QLatin1String("S256"))
        std::abort();

    const QUrl redirect = request->redirectUri();
    const QUrl callback = request->errorCallback();
    if (!callback.isValid() || callback.scheme() != redirect.scheme() ||
        callback.host(QUrl::FullyEncoded) != redirect.host(QUrl::FullyEncoded) ||
        callback.port() != redirect.port() ||
        callback.path(QUrl::FullyEncoded) != redirect.path(QUrl::FullyEncoded) ||
        callback.fragment(QUrl::FullyEncoded) != redirect.fragment(QUrl::FullyEncoded))
        std::abort();
    const auto query = form_codec::decode(callback.query(QUrl::FullyEncoded));
    if (!query || lastValue(*query, QStringLiteral("error")) != QStringLiteral("access_denied") ||
        lastValue(*query, QStringLiteral("state")) != request->state())
        std::abort();
    // The opener hands the address on as text: that text must read back to
    // the same address (QUrl's == also compares how parts were spelt).
    const QString spelt = callback.toString(QUrl::FullyEncoded);
    const QUrl back(spelt);
    if (back.toString(QUrl::FullyEncoded) != spelt || back.scheme() != callback.scheme() ||
        back.host() != callback.host() || back.port() != callback.port() ||
        back.path() != callback.path() || back.query() != callback.query())
        std::abort();
    return 0;
}
