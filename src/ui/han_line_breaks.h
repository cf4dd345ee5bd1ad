#pragma once

#include <QString>

namespace tesmo {

// Qt's line breaker lets Han text break between any two characters, so a
// narrow column splits words ("删/除") and leaves a last line of one short
// word and its full stop. ICU's word breaker knows Chinese words from its
// dictionary; where it finds one, a word joiner (U+2060) between its
// characters keeps the word on one line. The last word is joined to the word
// before it as well, so the last line never holds one word alone. The result
// draws the same glyphs; give screen readers plainText() of it.
QString keepHanWordsWhole(const QString &text);

// `text` as a screen reader should read it: without the invisible format
// characters (word joiners, zero-width spaces, soft hyphens, direction
// marks). Joiners that shape what is drawn (ZWJ and ZWNJ, emoji tags) stay.
QString plainText(const QString &text);

} // namespace tesmo
