/*
 * Settles the family once, at construction, which needs a live QGuiApplication; it never changes
 * afterwards.
 */
#include "ui/han_font.h"

#include "ui/han_glyphs.h"

#include <QFont>
#include <QGuiApplication>

namespace tesmo {

HanFont::HanFont(QObject *parent) : QObject(parent), m_family(simplifiedChineseFamily())
{
    if (m_family.isEmpty())
        m_family = QGuiApplication::font().family();
}

} // namespace tesmo
