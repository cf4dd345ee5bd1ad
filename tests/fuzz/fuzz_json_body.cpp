// The service's JSON request bodies: a body is one JSON object in valid
// UTF-8 or it is refused with a 400 and its fixed text, never taken in part;
// what decodes encodes to a text that decodes to the same object.
#include "http/http_error.h"
#include "http/json_body.h"
#include "strict_utf8.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace tesmo::service;

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// None for a refusal; any other exception escapes and fails the run.
std::optional<QJsonObject> tryDecode(const QByteArray &body)
{
    try {
        return json_body::decode(body);
    } catch (const HttpError &error) {
        check(error.status() == 400 &&
              error.message() == QStringLiteral("请求内容不是有效的 JSON 对象"));
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto object = tryDecode(body);
    if (!isStrictUtf8(body) || body.isEmpty())
        check(!object);
    if (!object)
        return 0;
    check(firstSignificant(body) == '{' && lastSignificant(body) == '}');

    // Written as the client and the service write JSON.
    const QByteArray encoded = QJsonDocument(*object).toJson(QJsonDocument::Compact);
    const auto again = tryDecode(encoded);
    check(again && *again == *object);
    check(QJsonDocument(*again).toJson(QJsonDocument::Compact) == encoded);
    return 0;
}
