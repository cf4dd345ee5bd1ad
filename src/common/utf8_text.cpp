/*
 * Decodes UTF-8 strictly, rejecting the whole input on any error; isUtf8() runs the same decoding
 * and drops the text.
 */
#include "common/utf8_text.h"

#include <QStringDecoder>

namespace tesmo {

bool isUtf8(const QByteArray &bytes)
{
    return strictUtf8(bytes).has_value();
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tesmo
