#include "app/hidden_window_release.h"

#include "platform/logging.h"

#include <QPixmapCache>
#include <QQmlEngine>
#include <QQuickWindow>

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tesmo {

namespace {

// The page's view goes by deferred deletion after the hide; a window shown
// again at once keeps everything.
constexpr std::chrono::milliseconds settleTime{500};

} // namespace

HiddenWindowRelease::HiddenWindowRelease(QQuickWindow &window, QQmlEngine &engine, QObject *parent)
    : QObject(parent), m_window(&window), m_engine(&engine)
{
    // Without these the render loop keeps the scene graph and its context for
    // a window that may stay hidden all day.
    window.setPersistentGraphics(false);
    window.setPersistentSceneGraph(false);
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    m_settle.callOnTimeout(this, &HiddenWindowRelease::release);
    connect(&window, &QWindow::visibleChanged, this, &HiddenWindowRelease::onVisibleChanged);
    // Started in the tray: what start-up loaded for drawing goes as well.
    if (!window.isVisible())
        m_settle.start();
}

HiddenWindowRelease::~HiddenWindowRelease() = default;

void HiddenWindowRelease::onVisibleChanged(bool visible)
{
    if (visible)
        m_settle.stop();
    else
        m_settle.start();
}

void HiddenWindowRelease::release()
{
    if (!m_window || m_window->isVisible())
        return;
    m_window->releaseResources();
    if (m_engine) {
        m_engine->collectGarbage();
        m_engine->trimComponentCache();
    }
    QPixmapCache::clear();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    qCDebug(lcShell) << "hidden: drawing resources released";
    Q_EMIT released();
}

} // namespace tesmo
