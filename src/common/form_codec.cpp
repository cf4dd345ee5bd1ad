/*
 * Reads and writes form-encoded text, and edits the query of a URL by decoding, merging and
 * encoding it again. Decoding splits at the delimiters first and unescapes each component
 * afterwards, so an escaped "&" or "=" stays part of its name or value. One component that fails
 * makes the whole decode fail, so callers get no partial list.
 */
#include "common/form_codec.h"

#include "common/utf8_text.h"

#include <QStringList>

namespace tesmo::form_codec {

namespace {

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<QString> decodeComponent(QStringView text)
{
    // Escapes become raw bytes, other characters their UTF-8; the whole is then
    // decoded strictly so that a broken sequence rejects the component.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('+')) {
            bytes.append(' ');
        } else if (c == QLatin1Char('%')) {
            // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the
            // letter "A".
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // An escape yields one byte, not one character: "%C3%A9" adds 0xC3 and 0xA9, which
            // only the final decoding joins into "é".
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else {
            // Copy the code point (a surrogate pair stays together).
            qsizetype len = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            bytes.append(text.mid(i, len).toUtf8());
            i += len - 1;
        }
    }
    return strictUtf8(bytes);
}

} // namespace

QString encodeComponent(QStringView text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    // Three characters, as in "%C3", are the most that one byte can take.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out.append(QLatin1Char(c));
        } else if (c == ' ') {
            out.append(QLatin1Char('+'));
        } else {
            // char may be signed; without the cast a byte from 0x80 up could give a negative index
            // into the digit table.
            const auto b = static_cast<unsigned char>(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0xF]));
        }
    }
    return out;
}

QString encode(const FormPairs &pairs)
{
    QStringList parts;
    parts.reserve(pairs.size());
    for (const auto &[name, value] : pairs) {
        // decode() reads a bare name back as an empty value, so leaving out the "=" loses nothing.
        if (value.isEmpty())
            parts << encodeComponent(name);
        else
            parts << encodeComponent(name) + QLatin1Char('=') + encodeComponent(value);
    }
    return parts.join(QLatin1Char('&'));
}

std::optional<FormPairs> decode(QStringView query)
{
    FormPairs pairs;
    if (query.isEmpty())
        return pairs;
    for (const QStringView part : query.split(QLatin1Char('&'))) {
        // Later "=" signs belong to the value: "a=b=c" gives "a" and "b=c".
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QStringView rawName = eq < 0 ? part : part.left(eq);
        const QStringView rawValue = eq < 0 ? QStringView() : part.mid(eq + 1);
        const auto name = decodeComponent(rawName);
        const auto value = decodeComponent(rawValue);
        // Tested before the empty name is skipped, so "=%zz" fails the whole query, while "=x" is
        // merely dropped.
        if (!name || !value)
            return std::nullopt;
        if (name->isEmpty())
            continue;
        pairs.append({*name, *value});
    }
    return pairs;
}

std::optional<FormPairs> decode(const QByteArray &encoded)
{
    const auto text = strictUtf8(encoded);
    if (!text)
        return std::nullopt;
    return decode(QStringView(*text));
}

std::optional<QString> value(const FormPairs &pairs, const QString &name)
{
    // The loop runs to the end because a later match must replace an earlier one; stopping at the
    // first would return the wrong one of several repeats.
    std::optional<QString> found;
    for (const auto &[key, text] : pairs)
        if (key == name)
            found = text;
    return found;
}

QUrl withParameters(QUrl url, const FormPairs &parameters)
{
    FormPairs merged;
    // The linear search keeps names in the order they first appeared. Repeats within the URL's own
    // query are merged too: "a=1&b=2&a=3" becomes "a=3&b=2".
    const auto put = [&merged](const QPair<QString, QString> &pair) {
        for (auto &existing : merged) {
            if (existing.first == pair.first) {
                existing.second = pair.second;
                return;
            }
        }
        merged.append(pair);
    };
    if (url.hasQuery()) {
        for (const auto &pair : decode(url.query(QUrl::FullyEncoded)).value_or(FormPairs()))
            put(pair);
    }
    for (const auto &pair : parameters)
        put(pair);
    // encode() has already escaped the text, so strict mode is enough and no tolerant repair of
    // percent signs is wanted.
    url.setQuery(encode(merged), QUrl::StrictMode);
    return url;
}

} // namespace tesmo::form_codec
