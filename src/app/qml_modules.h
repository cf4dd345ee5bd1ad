#pragma once

class QQmlEngine;

namespace tesmo {

// The views are static QML modules, one per folder (Tesmo.Ui … Tesmo.App),
// whose qmldir files sit below qrc:/, where an engine does not look by itself.
// A program that loads views links tesmo-qml-modules, which brings their
// plugins, and tells each of its engines where they are.
void useQmlModules(QQmlEngine &engine);

} // namespace tesmo
