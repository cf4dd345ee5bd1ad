#pragma once

#include "app/lazy_quick_window.h"
#include "platform/window_manager.h"

#include <QPointer>
#include <QQuickWindow>

#include <optional>

namespace tesmo {

// The main window over a C++ QQuickWindow, made when it first shows; until
// then what it is asked to prepare waits, and the rest has nothing to do.
class QuickWindowManager : public WindowManager
{
    Q_OBJECT

public:
    explicit QuickWindowManager(LazyQuickWindow &window, QObject *parent = nullptr);
    ~QuickWindowManager() override;

    void prepare(const WindowOptions &options) override;
    bool isMinimized() const override;
    bool isVisible() const override;
    void restore() override;
    void show() override;
    void focus() override;
    void hide() override;
    void setPreventClose(bool prevent) override;
    void destroy() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void adopt(QQuickWindow &window);

    QPointer<LazyQuickWindow> m_lazy;
    QPointer<QQuickWindow> m_window;
    std::optional<WindowOptions> m_pending;
    bool m_preventClose = false;
};

} // namespace tesmo
