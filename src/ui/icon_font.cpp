#include "ui/icon_font.h"

#include <QFontDatabase>
#include <QString>

namespace tesmo {

void registerIconFont()
{
    static const bool registered = [] {
        // The filled set, and the few glyphs the screens draw outlined.
        const bool filled = QFontDatabase::addApplicationFont(
                                QStringLiteral(":/Tesmo/Ui/fonts/MaterialIcons-Regular.ttf")) >= 0;
        const bool outlined = QFontDatabase::addApplicationFont(QStringLiteral(
                                  ":/Tesmo/Ui/fonts/MaterialIconsOutlined-Subset.otf")) >= 0;
        return filled && outlined;
    }();
    Q_UNUSED(registered);
}

} // namespace tesmo
