#include "json_body.h"

#include "http_error.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace tesmo::service::jsonbody {

namespace {

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // decoding happens on conversion
    Q_UNUSED(text)
    return !decoder.hasError();
}

// The JSON parser keeps a U+FEFF that opens a text, but reading the text
// drops it as if it were a byte order mark; escaped, it stays. Outside texts
// (the body's own leading mark included) the bytes are left to the parser.
QByteArray escapeByteOrderMarks(const QByteArray &body)
{
    constexpr QByteArrayView mark("\xEF\xBB\xBF");
    if (body.indexOf(mark, 1) < 0)
        return body;
    QByteArray escaped;
    bool inText = false;
    bool afterBackslash = false;
    for (qsizetype at = 0; at < body.size(); ++at) {
        const char c = body[at];
        if (inText && !afterBackslash && QByteArrayView(body).sliced(at).startsWith(mark)) {
            escaped += "\\ufeff";
            at += mark.size() - 1;
            continue;
        }
        if (afterBackslash)
            afterBackslash = false;
        else if (inText && c == '\\')
            afterBackslash = true;
        else if (c == '"')
            inText = !inText;
        escaped += c;
    }
    return escaped;
}

} // namespace

QJsonObject decode(const QByteArray &body)
{
    const HttpError refused(400, QStringLiteral("请求内容不是有效的 JSON 对象"));
    // The JSON parser takes the byte after a backslash as it stands, even one
    // that is no UTF-8: such text would be stored altered.
    if (!isUtf8(body))
        throw refused;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(escapeByteOrderMarks(body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw refused;
    return doc.object();
}

} // namespace tesmo::service::jsonbody
