#pragma once

#include "platform/window_manager.h"

#include <QPointer>
#include <QQuickWindow>

namespace tesmo {

// The main window over a C++ QQuickWindow.
class QuickWindowManager : public WindowManager
{
    Q_OBJECT

public:
    explicit QuickWindowManager(QQuickWindow &window, QObject *parent = nullptr);
    ~QuickWindowManager() override;

    void prepare(const WindowOptions &options) override;
    bool isMinimized() const override;
    void restore() override;
    void show() override;
    void focus() override;
    void hide() override;
    void setPreventClose(bool prevent) override;
    void destroy() override;

    bool preventsClose() const { return m_preventClose; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> m_window;
    bool m_preventClose = false;
};

} // namespace tesmo
