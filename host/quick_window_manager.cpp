/*
 * Drives one main window that may not exist yet. Options given to prepare() before then are held
 * in m_pending, and show() asks the lazy window to make it; adopt() then stores the window,
 * installs the event filter and applies the held options. Until that happens, queries answer false
 * and the other window operations do nothing. The filter reports user input and, while closing is
 * prevented, turns a close into a signal.
 */
#include "host/quick_window_manager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace tesmo {

namespace {

void apply(QQuickWindow &window, const WindowOptions &options)
{
    // Leave these states first, so the size and position below are set on a normal window.
    if (window.windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window.setWindowStates(Qt::WindowNoState);

    window.resize(options.size);
    if (options.centred) {
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            window.setScreen(screen);
            const QRect area = screen->availableGeometry();
            // A window larger than the screen keeps its title bar reachable.
            const int x = area.x() + std::max(0, (area.width() - options.size.width()) / 2);
            // With an area starting at y 40 and 1040 high, a window 800 high lands at 40 + 120 =
            // 160; one 1200 high gives -80, clamped to 0, and stays at 40.
            const int y = area.y() + std::max(0, (area.height() - options.size.height()) / 2);
            window.setPosition(x, y);
        }
    }
    window.setMinimumSize(options.minimumSize);
    window.setColor(options.background);
    window.setTitle(options.title);
}

} // namespace

QuickWindowManager::QuickWindowManager(LazyQuickWindow &window, QObject *parent)
    : WindowManager(parent), m_lazy(&window)
{
    window.whenMade(this, [this](QQuickWindow &made) { adopt(made); });
}

void QuickWindowManager::adopt(QQuickWindow &window)
{
    m_window = &window;
    window.installEventFilter(this);
    if (m_pending) {
        apply(window, *m_pending);
        m_pending.reset();
    }
}

QuickWindowManager::~QuickWindowManager()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void QuickWindowManager::prepare(const WindowOptions &options)
{
    // Before the window exists, a later call replaces the options held from an earlier one.
    if (m_window)
        apply(*m_window, options);
    else
        m_pending = options;
}

bool QuickWindowManager::isMinimized() const
{
    return m_window && (m_window->windowStates() & Qt::WindowMinimized);
}

bool QuickWindowManager::isVisible() const
{
    return m_window && m_window->isVisible();
}

void QuickWindowManager::restore()
{
    if (!m_window)
        return;
    // Only the minimised bit is cleared, so a window that was also maximised stays maximised.
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
}

void QuickWindowManager::show()
{
    if (!m_window && m_lazy)
        m_lazy->make();
    // Checked again because make() sets m_window only by way of adopt().
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void QuickWindowManager::focus()
{
    if (m_window)
        m_window->requestActivate();
}

void QuickWindowManager::hide()
{
    if (m_window)
        m_window->hide();
}

void QuickWindowManager::setPreventClose(bool prevent)
{
    m_preventClose = prevent;
}

void QuickWindowManager::destroy()
{
    // Cleared, and the filter removed, before close(); otherwise eventFilter() would refuse this
    // close too.
    m_preventClose = false;
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->close();
    }
    QCoreApplication::quit();
}

bool QuickWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            // Input is only reported here and still reaches the window.
            Q_EMIT used();
            break;
        default:
            break;
        }
    }
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        // Ignoring, not merely filtering, is what keeps the platform window open.
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return WindowManager::eventFilter(watched, event);
}

} // namespace tesmo
