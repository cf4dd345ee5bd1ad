#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace tesmo::service {

using FormPairs = QList<QPair<QString, QString>>;

// application/x-www-form-urlencoded: query strings, token requests and the
// query of the addresses we redirect to.
namespace formcodec {

// "+" is a space; escapes must decode as UTF-8. None when they do not.
std::optional<FormPairs> decode(const QByteArray &encoded);
// Last value of `name`, or none.
std::optional<QString> value(const FormPairs &pairs, const QString &name);
// Unreserved characters stay, a space becomes "+", the rest is escaped.
QByteArray encode(const FormPairs &pairs);
// Sets each parameter in the query of `uri` (replacing in place, else
// appending) and keeps scheme, authority, path and fragment.
QString withParameters(const QString &uri, const FormPairs &parameters);

} // namespace formcodec
} // namespace tesmo::service
