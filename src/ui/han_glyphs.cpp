#include "ui/han_glyphs.h"

#include <QFont>
#include <QGuiApplication>
#include <QStringList>

#if TESMO_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace tesmo {

#if TESMO_HAVE_FONTCONFIG

namespace {

// The family fontconfig picks for `family`, for text in `language` when given
// (the locale's language otherwise).
QString matchFamily(const QString &family, const char *language = nullptr)
{
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8 *>(family.toUtf8().constData()));
    if (language) {
        FcLangSet *languages = FcLangSetCreate();
        FcLangSetAdd(languages, reinterpret_cast<const FcChar8 *>(language));
        FcPatternAddLangSet(pattern, FC_LANG, languages);
        FcLangSetDestroy(languages);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    QString matched;
    FcChar8 *name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        matched = QString::fromUtf8(reinterpret_cast<const char *>(name));
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return matched;
}

} // namespace

void preferSimplifiedChineseHan()
{
    const QString interface = QGuiApplication::font().family();
    const QString resolved = matchFamily(interface);
    const QString han = matchFamily(interface, "zh-cn");
    if (resolved.isEmpty() || han.isEmpty() || han == resolved)
        return;
    // Qt tries a family's substitutes in order before its own fallbacks. The
    // interface family is usually an alias ("Sans Serif") that Qt cannot
    // load by itself, so the family it stands for comes first, unchanged.
    QFont::insertSubstitutions(interface, {resolved, han});
}

QString simplifiedChineseFamily()
{
    return matchFamily(QGuiApplication::font().family(), "zh-cn");
}

#else

void preferSimplifiedChineseHan() {}

QString simplifiedChineseFamily()
{
    return {};
}

#endif

} // namespace tesmo
