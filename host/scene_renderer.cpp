#include "host/scene_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tesmo {

namespace {

bool opensAsUser(const QString &path)
{
    const QFileInfo device(path);
    return device.exists() && device.isReadable() && device.isWritable();
}

// A render node is what a GPU driver opens; a display-only device (a virtual
// machine's frame buffer) has none, and its OpenGL is the CPU emulation too.
bool hasGraphicsDevice(const QString &deviceRoot)
{
    const QDir dri(deviceRoot + QStringLiteral("/dri"));
    const QStringList nodes =
        dri.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files);
    for (const QString &node : nodes) {
        if (opensAsUser(dri.filePath(node)))
            return true;
    }
    // The vendor driver without its kernel mode-setting module.
    return opensAsUser(deviceRoot + QStringLiteral("/nvidiactl"));
}

// Read as the OpenGL library reads it: only a yes forces software.
bool forcesSoftware(const QProcessEnvironment &environment)
{
    const QString value = environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")).trimmed();
    for (const char *yes : {"1", "true", "y", "yes"}) {
        if (value.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

SceneRenderer chooseSceneRenderer(const QProcessEnvironment &environment, const QString &deviceRoot)
{
    if (!environment.value(QStringLiteral("QT_QUICK_BACKEND")).isEmpty() ||
        !environment.value(QStringLiteral("QSG_RHI_BACKEND")).isEmpty())
        return SceneRenderer::QtDefault;
    if (forcesSoftware(environment))
        return SceneRenderer::Software;
    return hasGraphicsDevice(deviceRoot) ? SceneRenderer::QtDefault : SceneRenderer::Software;
}

void useSceneRenderer()
{
    if (chooseSceneRenderer(QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev")) ==
        SceneRenderer::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace tesmo
