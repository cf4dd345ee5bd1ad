#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tesmo {

enum class SceneRenderer
{
    QtDefault,
    Software
};

// Which renderer draws the windows. Without a graphics device this user can
// open, OpenGL is emulated on the CPU: a shader compiler runs at every start
// and the emulator's heap stays after the window closes. Qt Quick's own
// software renderer draws these screens (flat shapes and text, no shader
// effects) in half the time and a third of the memory. A renderer asked for
// in Qt's environment variables stands, as does an OpenGL forced to software.
SceneRenderer chooseSceneRenderer(const QProcessEnvironment &environment,
                                  const QString &deviceRoot);

// Applies the choice for this process's environment and devices; before the
// first window is made.
void useSceneRenderer();

} // namespace tesmo
