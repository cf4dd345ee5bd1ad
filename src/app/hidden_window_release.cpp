#include "app/hidden_window_release.h"

#include "app/lazy_quick_window.h"
#include "platform/logging.h"

#include <QPixmapCache>
#include <QQmlEngine>
#include <QQuickWindow>

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_LINUX)
#include <QFile>

#include <sys/mman.h>
#endif

namespace tesmo {

namespace {

// The page's view goes by deferred deletion after the hide; a window shown
// again at once keeps everything.
constexpr std::chrono::milliseconds settleTime{500};

#if defined(Q_OS_LINUX) && defined(MADV_PAGEOUT)
// Files that only drawing reads: the graphics driver, the scene graph's
// libraries and the fonts. The code that takes an event to a notification is
// not among them, so the next message finds it where it was.
bool onlyDrawingReads(const QByteArray &path)
{
    static const char *const parts[] = {"/dri/",       "libLLVM",      "libgallium",
                                        "libGL",       "libEGL",       "libglapi",
                                        "libQt6Quick", "libQt6OpenGL", "/fonts/"};
    for (const char *part : parts)
        if (path.contains(part))
            return true;
    return false;
}

// Those files stay resident after the context goes. Their clean pages are
// given back; what is needed again is read back from the files.
void pageOutDrawingFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    // Read whole before any page goes, so the walk does not fault in what it
    // just gave back.
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "start-end perms offset dev inode path"
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || !fields[5].startsWith('/') || !onlyDrawingReads(fields[5]))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        bool startOk = false;
        bool endOk = false;
        const quintptr start = range.value(0).toULongLong(&startOk, 16);
        const quintptr end = range.value(1).toULongLong(&endOk, 16);
        if (startOk && endOk && end > start)
            madvise(reinterpret_cast<void *>(start), end - start, MADV_PAGEOUT);
    }
}
#endif

} // namespace

HiddenWindowRelease::HiddenWindowRelease(LazyQuickWindow &window, QQmlEngine &engine,
                                         QObject *parent)
    : QObject(parent), m_engine(&engine)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    m_settle.callOnTimeout(this, &HiddenWindowRelease::release);
    window.whenMade(this, [this](QQuickWindow &made) { adopt(made); });
    // Started in the tray: what start-up loaded and no longer needs goes as well.
    if (!m_window || !m_window->isVisible())
        m_settle.start();
}

void HiddenWindowRelease::adopt(QQuickWindow &window)
{
    m_window = &window;
    // Without these the render loop keeps the scene graph and its context for
    // a window that may stay hidden all day.
    window.setPersistentGraphics(false);
    window.setPersistentSceneGraph(false);
    connect(&window, &QWindow::visibleChanged, this, &HiddenWindowRelease::onVisibleChanged);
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
    if (m_window && m_window->isVisible())
        return;
    if (m_window)
        m_window->releaseResources();
    if (m_engine) {
        m_engine->collectGarbage();
        m_engine->trimComponentCache();
    }
    QPixmapCache::clear();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
#if defined(Q_OS_LINUX) && defined(MADV_PAGEOUT)
    pageOutDrawingFiles();
#endif
    qCDebug(lcShell) << "hidden: drawing resources released";
    Q_EMIT released();
}

} // namespace tesmo
