#pragma once

#include <QString>

namespace tesmo {

// The one letter-case rule of search and the source filter, on both sides:
// the service's answer and the client's live filter must agree on every
// message, or one may be missing from a filtered list until a reload.
// Lower-casing, not case folding ("ß" stays apart from "SS").
inline QString matchKey(const QString &text)
{
    return text.toLower();
}

inline bool containsText(const QString &text, const QString &part)
{
    return matchKey(text).contains(matchKey(part));
}

} // namespace tesmo
