#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

namespace tesmo {

// The body of a service answer, read strictly: UTF-8, one JSON object.
namespace answer_decoder {

// A refusal by the service: its status and the message it gave, if any.
struct ErrorAnswer
{
    int status = 0;
    std::optional<QString> message;
};

// How much of an answer's body is read at most. An error answer is a short
// JSON object; a success answer is at most a page of messages. A broken or
// hostile peer must not make the client hold what it sends.
qsizetype bodyCap(int status);

// The JSON object of a body (an empty body is an empty object). Throws
// FormatError when the body is not valid UTF-8 or not a JSON object.
QJsonObject decodeObject(const QByteArray &body);

// The object of a success (2xx) answer, or what an error answer says. Throws
// FormatError when the body is longer than the cap of its status, is not a
// JSON object, or holds an error member of the wrong shape.
std::variant<QJsonObject, ErrorAnswer> decode(int status, const QByteArray &body);

} // namespace answer_decoder
} // namespace tesmo
