#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <optional>

namespace tesmo {

using QueryPairs = QList<QPair<QString, QString>>;

// application/x-www-form-urlencoded, as links and callback addresses use it.
namespace formquery {

// Unreserved characters stay, space becomes "+", everything else is UTF-8
// percent-encoded with upper-case hex digits.
QString encodeComponent(QStringView text);

// "name=value" pairs joined by "&"; an empty value is written as the bare name.
QString encode(const QueryPairs &pairs);

// Splits at "&" and the first "=", reads "+" as space and decodes escapes as
// strict UTF-8. Pairs with an empty name are skipped; order and repeats are kept.
// None when an escape is malformed or does not decode as UTF-8.
std::optional<QueryPairs> decode(QStringView query);

} // namespace formquery
} // namespace tesmo
