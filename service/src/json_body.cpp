#include "json_body.h"

#include "http_error.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tesmo::service::jsonbody {

QJsonObject decode(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw HttpError(400, QStringLiteral("请求内容不是有效的 JSON 对象"));
    return doc.object();
}

} // namespace tesmo::service::jsonbody
