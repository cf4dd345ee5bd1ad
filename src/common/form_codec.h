#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace tesmo {

using FormPairs = QList<QPair<QString, QString>>;

// application/x-www-form-urlencoded: link and callback queries, request
// queries and token request bodies, the same on both sides.
namespace form_codec {

// Unreserved characters stay, space becomes "+", everything else is UTF-8
// percent-encoded with upper-case hex digits.
QString encodeComponent(QStringView text);

// "name=value" pairs joined by "&"; an empty value is written as the bare name.
QString encode(const FormPairs &pairs);

// Splits at "&" and the first "=", reads "+" as space and decodes escapes as
// strict UTF-8. Pairs with an empty name are skipped; order and repeats are kept.
// None when an escape is malformed or does not decode as UTF-8.
std::optional<FormPairs> decode(QStringView query);
// The same for bytes off the wire, which must be UTF-8 themselves.
std::optional<FormPairs> decode(const QByteArray &encoded);

// Last value of `name`, or none.
std::optional<QString> value(const FormPairs &pairs, const QString &name);

// Sets each parameter in the query of `url` (a name already there keeps its
// place and takes the new value, else it is appended) and keeps the rest.
// A query that does not decode is replaced, never passed on half-read.
QUrl withParameters(QUrl url, const FormPairs &parameters);

} // namespace form_codec
} // namespace tesmo
