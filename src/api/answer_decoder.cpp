/*
 * Turns the status and raw bytes of a service answer into its JSON object or an ErrorAnswer, and
 * throws FormatError for what is malformed. The size is checked first, then the body is parsed,
 * and only then does the status decide which of the two comes back.
 */
#include "api/answer_decoder.h"

#include "api/api_exception.h"
#include "common/json_text.h"
#include "common/utf8_text.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tesmo::answer_decoder {

namespace {

// 64 << 10 is 65,536 bytes (64 KiB); 16 << 20 below is 16,777,216 bytes (16 MiB).
constexpr qsizetype maxErrorBodyBytes = 64 << 10;
constexpr qsizetype maxAnswerBodyBytes = 16 << 20;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

qsizetype bodyCap(int status)
{
    return isSuccess(status) ? maxAnswerBodyBytes : maxErrorBodyBytes;
}

QJsonObject decodeObject(const QByteArray &body)
{
    if (body.isEmpty())
        return {};
    if (!isUtf8(body))
        throw FormatError("answer body is not valid UTF-8");
    QJsonParseError error;
    const QJsonDocument document = readJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError("answer body is not JSON: " + error.errorString().toStdString());
    if (!document.isObject())
        throw FormatError("answer body is not a JSON object");
    return document.object();
}

std::variant<QJsonObject, ErrorAnswer> decode(int status, const QByteArray &body)
{
    if (body.size() > bodyCap(status))
        throw FormatError("answer body is too long");
    const QJsonObject answer = decodeObject(body);
    if (isSuccess(status))
        return answer;

    ErrorAnswer refusal{status, std::nullopt};
    // An absent error or message member leaves the message empty: {} with status 500 gives {500,
    // nullopt}. A null member is present, not undefined, so it throws like any other wrong type.
    if (const QJsonValue errorValue = answer.value(QLatin1String("error"));
        !errorValue.isUndefined()) {
        if (!errorValue.isObject())
            throw FormatError("member error is not an object");
        const QJsonValue messageValue = errorValue.toObject().value(QLatin1String("message"));
        if (!messageValue.isUndefined()) {
            if (!messageValue.isString())
                throw FormatError("member error.message is not a text");
            refusal.message = messageValue.toString();
        }
    }
    return refusal;
}

} // namespace tesmo::answer_decoder
