#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace tesmo::service {

// A request body sent as application/json.
namespace json_body {

// The body's JSON object. Throws HttpError 400 when the body is not one,
// or is not valid UTF-8.
QJsonObject decode(const QByteArray &body);

} // namespace json_body
} // namespace tesmo::service
