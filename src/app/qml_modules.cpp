/*
 * Lets an engine resolve QML modules from the resource root.
 */
#include "app/qml_modules.h"

#include <QQmlEngine>

namespace tesmo {

void useQmlModules(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
}

} // namespace tesmo
