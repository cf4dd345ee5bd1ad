/*
 * Converts between form-encoded bytes and ordered name and value pairs, and rewrites the query of
 * an address by decoding it, merging in new pairs and encoding the result. Decoding is all or
 * nothing: one bad escape or invalid UTF-8 sequence rejects the whole input. Order and duplicates
 * survive decoding; value() and withParameters() each settle duplicates in favour of the last.
 */
#include "form_codec.h"

#include <QStringDecoder>
#include <QUrl>

namespace tesmo::service::formcodec {

namespace {

std::optional<QString> decodeComponent(QByteArray part)
{
    // Done before the escapes are decoded, so that an escaped plus survives: "a+b%2Bc" becomes "a
    // b+c".
    part.replace('+', ' ');
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part.at(i) != '%')
            continue;
        // Both hex digits must be present, so "%4" and "%zz" are refused. The uchar cast matters
        // because isxdigit() is undefined for negative values.
        if (i + 2 >= part.size() || !isxdigit(uchar(part.at(i + 1))) ||
            !isxdigit(uchar(part.at(i + 2))))
            return std::nullopt;
    }
    const QByteArray raw = QByteArray::fromPercentEncoding(part);
    // A leading U+FEFF is part of the text here, not a byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(raw);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray encodeComponent(const QString &text)
{
    // Spaces are left alone here and turned into "+" next. A literal plus is already "%2B" by
    // then, so the two cannot be confused.
    QByteArray out = text.toUtf8().toPercentEncoding(" ");
    out.replace(' ', '+');
    return out;
}

} // namespace

std::optional<FormPairs> decode(const QByteArray &encoded)
{
    FormPairs pairs;
    for (const QByteArray &item : encoded.split('&')) {
        if (item.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" gives the value "b=c", and a bare "a" gives an
        // empty one.
        const qsizetype eq = item.indexOf('=');
        auto name = decodeComponent(eq < 0 ? item : item.left(eq));
        auto value = decodeComponent(eq < 0 ? QByteArray() : item.mid(eq + 1));
        if (!name || !value)
            return std::nullopt;
        if (name->isEmpty())
            continue;
        pairs.append({*name, *value});
    }
    return pairs;
}

std::optional<QString> value(const FormPairs &pairs, const QString &name)
{
    std::optional<QString> found;
    for (const auto &pair : pairs)
        if (pair.first == name)
            found = pair.second;
    return found;
}

QByteArray encode(const FormPairs &pairs)
{
    QByteArray out;
    for (const auto &pair : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += encodeComponent(pair.first);
        // An empty value is written as the bare name, which decode() reads back as empty.
        if (!pair.second.isEmpty())
            out += '=' + encodeComponent(pair.second);
    }
    return out;
}

QString withParameters(const QString &uri, const FormPairs &parameters)
{
    QUrl url(uri);
    FormPairs merged;
    // A name already present keeps its place and takes the new value.
    const auto put = [&merged](const QPair<QString, QString> &pair) {
        // Repeated names collapse as well: a query "a=1&b=2&a=3" ends up as "a=3&b=2".
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const auto &p) { return p.first == pair.first; });
        if (it != merged.end())
            it->second = pair.second;
        else
            merged.append(pair);
    };
    if (url.hasQuery()) {
        // Registered addresses were checked when they were stored; a query that
        // does not decode is kept out rather than passed on half-read.
        const auto existing = decode(url.query(QUrl::FullyEncoded).toUtf8()).value_or(FormPairs());
        for (const auto &pair : existing)
            put(pair);
    }
    for (const auto &pair : parameters)
        put(pair);
    url.setQuery(QString::fromLatin1(encode(merged)), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace tesmo::service::formcodec
