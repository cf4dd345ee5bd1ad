#include "http/json_body.h"

#include "common/json_text.h"
#include "common/utf8_text.h"
#include "http/http_error.h"

namespace tesmo::service::json_body {

QJsonObject decode(const QByteArray &body)
{
    const HttpError refused(400, QStringLiteral("请求内容不是有效的 JSON 对象"));
    // The JSON parser takes the byte after a backslash as it stands, even one
    // that is no UTF-8: such text would be stored altered.
    if (!isUtf8(body))
        throw refused;
    QJsonParseError error;
    const QJsonDocument doc = readJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw refused;
    return doc.object();
}

} // namespace tesmo::service::json_body
