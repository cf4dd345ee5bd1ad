/*
 * Builds the window once, storing it before made() goes out so listeners can use get().
 */
#include "app/lazy_quick_window.h"

namespace tesmo {

LazyQuickWindow::~LazyQuickWindow() = default;

QQuickWindow &LazyQuickWindow::make()
{
    if (!m_window) {
        m_window = std::make_unique<QQuickWindow>();
        Q_EMIT made(*m_window);
    }
    return *m_window;
}

} // namespace tesmo
