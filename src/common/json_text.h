#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace tesmo {

// JSON text read as QJsonDocument::fromJson() reads it, except that a U+FEFF
// opening a string is kept: Qt's reader drops it as if it were a byte order
// mark. Shared by the client and the service, so that a text reads the same
// wherever it travels.
QJsonDocument readJson(const QByteArray &json, QJsonParseError *error = nullptr);

} // namespace tesmo
