#include "common/json_text.h"

#include <QByteArrayView>

namespace tesmo {

namespace {

// Escaped, a U+FEFF inside a string stays. Outside strings (a document's
// own leading mark included) the bytes are left as they are.
QByteArray escapeByteOrderMarks(const QByteArray &json)
{
    constexpr QByteArrayView mark("\xEF\xBB\xBF");
    if (json.indexOf(mark, 1) < 0)
        return json;
    QByteArray escaped;
    bool inText = false;
    bool afterBackslash = false;
    for (qsizetype at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (inText && !afterBackslash && QByteArrayView(json).sliced(at).startsWith(mark)) {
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

QJsonDocument readJson(const QByteArray &json, QJsonParseError *error)
{
    return QJsonDocument::fromJson(escapeByteOrderMarks(json), error);
}

} // namespace tesmo
