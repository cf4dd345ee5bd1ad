/*
 * Rewrites a U+FEFF inside JSON strings as an escape, following quotes and backslashes byte by
 * byte.
 */
#include "json_text.h"

#include <QByteArrayView>

namespace tesmo {

QByteArray escapeByteOrderMarks(const QByteArray &json)
{
    constexpr QByteArrayView mark("\xEF\xBB\xBF");
    // The search starts at 1, so a mark only at the front returns the text unchanged.
    if (json.indexOf(mark, 1) < 0)
        return json;
    QByteArray escaped;
    bool inText = false;
    bool afterBackslash = false;
    for (qsizetype at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (inText && !afterBackslash && QByteArrayView(json).sliced(at).startsWith(mark)) {
            escaped += "\\ufeff";
            // With the loop's own ++at this passes the mark's three bytes.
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

} // namespace tesmo
