// The transport's answer decoding. The first byte chooses the status, the
// second whether the body is padded to its cap or past it; the rest is the
// body. A body that is not valid UTF-8 or not one JSON object always fails
// as a format error, never as a partial object; a success with a JSON
// object always gives that object; an error status never gives an object;
// what decodes encodes to a text that decodes to the same object.
#include "api/answer_decoder.h"
#include "api/api_exception.h"
#include "strict_utf8.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>

using namespace tesmo;
using Decoded = std::variant<QJsonObject, answer_decoder::ErrorAnswer>;

namespace {

constexpr int statuses[] = {200, 201, 204, 299, 100, 199, 300, 302, 304, 400, 401, 403,
                            404, 409, 422, 429, 500, 502, 503, 599, 0,   -1,  600, 1000};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// None for a format error; any other exception escapes and fails the run.
std::optional<Decoded> tryDecode(int status, const QByteArray &body)
{
    try {
        return answer_decoder::decode(status, body);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

bool same(const std::optional<Decoded> &a, const std::optional<Decoded> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->index() != b->index())
        return false;
    if (const auto *object = std::get_if<QJsonObject>(&*a))
        return *object == std::get<QJsonObject>(*b);
    const auto &x = std::get<answer_decoder::ErrorAnswer>(*a);
    const auto &y = std::get<answer_decoder::ErrorAnswer>(*b);
    return x.status == y.status && x.message == y.message;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// Encoded as the client and the service write JSON, and decoded again as a
// success: the same object, and the same text once more.
void checkRoundTrip(const QJsonObject &object)
{
    const QByteArray encoded = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const auto again = tryDecode(200, encoded);
    check(again && std::holds_alternative<QJsonObject>(*again));
    const QJsonObject &decoded = std::get<QJsonObject>(*again);
    check(decoded == object);
    check(QJsonDocument(decoded).toJson(QJsonDocument::Compact) == encoded);
}

// The body followed by white space up to `length` bytes. One buffer per
// length, written over in place: a success's cap is 16 MiB.
const QByteArray &padded(const QByteArray &body, qsizetype length)
{
    static std::map<qsizetype, QByteArray> buffers;
    static std::map<qsizetype, qsizetype> dirty; // bytes written last time
    QByteArray &buffer = buffers.try_emplace(length, length, ' ').first->second;
    qsizetype &written = dirty[length];
    std::fill_n(buffer.data(), written, ' ');
    std::copy_n(body.constData(), body.size(), buffer.data());
    written = body.size();
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = statuses[data[0] % std::size(statuses)];
    const uint8_t padding = data[1];
    const QByteArray body(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));

    const auto outcome = tryDecode(status, body);
    const bool utf8 = isStrictUtf8(body);
    const QJsonDocument reference = QJsonDocument::fromJson(body);
    // Qt alone drops a U+FEFF that opens a text, which the decoder keeps:
    // with one in the body only the kind of outcome is compared.
    const bool marks = body.indexOf("\xEF\xBB\xBF", 1) >= 0;

    if (!utf8)
        check(!outcome);
    if (body.isEmpty())
        check(outcome.has_value());
    if (outcome && !body.isEmpty())
        check(utf8 && firstSignificant(body) == '{' && lastSignificant(body) == '}');
    if (utf8 && reference.isObject()) {
        // Valid: a success gives the object, an error its message or none.
        if (isSuccess(status))
            check(outcome && std::get_if<QJsonObject>(&*outcome) &&
                  (marks || std::get<QJsonObject>(*outcome) == reference.object()));
        // An error member must be an object whose message, if any, is a text.
        const QJsonValue error = reference.object().value(QLatin1String("error"));
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (!isSuccess(status) && !marks)
            check(outcome.has_value() ==
                  (error.isUndefined() ||
                   (error.isObject() && (message.isUndefined() || message.isString()))));
    }

    if (outcome) {
        if (const auto *object = std::get_if<QJsonObject>(&*outcome)) {
            check(isSuccess(status));
            checkRoundTrip(*object);
        } else {
            const auto &refusal = std::get<answer_decoder::ErrorAnswer>(*outcome);
            check(!isSuccess(status) && refusal.status == status);
            const QJsonObject error = reference.object().value(QLatin1String("error")).toObject();
            const QJsonValue message = error.value(QLatin1String("message"));
            if (!marks)
                check(refusal.message ==
                      (message.isString() ? std::optional(message.toString()) : std::nullopt));
        }
    }

    // The caps: trailing white space up to the cap changes nothing (checked
    // for error statuses; a success's cap is too large to parse every run),
    // one byte past it is always refused.
    const qsizetype cap = answer_decoder::bodyCap(status);
    check(cap >= (64 << 10));
    if (padding == 0xFE && !body.isEmpty() && !isSuccess(status) && body.size() <= cap)
        check(same(tryDecode(status, padded(body, cap)), outcome));
    else if (padding == 0xFF && body.size() <= cap)
        check(!tryDecode(status, padded(body, cap + 1)));
    return 0;
}
