#include "ui/icon_font.h"

#include <QFontDatabase>
#include <QString>

namespace tesmo {

void registerIconFont()
{
    static const bool registered = QFontDatabase::addApplicationFont(QStringLiteral(
                                       ":/Tesmo/Ui/fonts/MaterialIcons-Regular.ttf")) >= 0;
    Q_UNUSED(registered);
}

} // namespace tesmo
