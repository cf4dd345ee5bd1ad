#pragma once

#include <QString>

namespace tesmo {

// The program's texts are Simplified Chinese. Where the user's locale is not
// Chinese, font fallback draws Han characters with whichever CJK font comes
// first, often a Japanese one, whose shapes and punctuation differ. This puts
// the platform's Simplified Chinese font first for text the interface font
// lacks; the interface font itself stays the platform's choice. Call once,
// after the QGuiApplication exists and before any text is laid out.
void preferSimplifiedChineseHan();

// The platform's Simplified Chinese font family; empty when unknown.
QString simplifiedChineseFamily();

} // namespace tesmo
