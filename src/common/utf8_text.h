#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tesmo {

// Whether the bytes are well-formed UTF-8 throughout.
bool isUtf8(const QByteArray &bytes);

// The text of well-formed UTF-8, else none. A leading U+FEFF is kept: it
// belongs to the text, it is no byte order mark here.
std::optional<QString> strictUtf8(const QByteArray &bytes);

} // namespace tesmo
