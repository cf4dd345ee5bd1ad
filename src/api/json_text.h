#pragma once

#include <QByteArray>

namespace tesmo {

// JSON text made safe for Qt's reader. The reader keeps a U+FEFF that opens a
// string, but reading the string drops it as if it were a byte order mark;
// escaped, it stays. Outside strings (a document's own leading mark
// included) the bytes are left as they are.
QByteArray escapeByteOrderMarks(const QByteArray &json);

} // namespace tesmo
