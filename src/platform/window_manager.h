#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>

namespace tesmo {

struct WindowOptions
{
    QSize size;
    QSize minimumSize;
    QColor background;
    QString title;
    // Centred on the screen that holds the pointer, else the primary one.
    bool centred = true;
};

// The main window as the platform sees it. Qt answers these at once, so they
// are plain calls; the order of calls is what callers rely on.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Leaves full screen, maximised and minimised states, then applies the
    // options in the order size, position, minimum size, background, title.
    virtual void prepare(const WindowOptions &options) = 0;
    virtual bool isMinimized() const = 0;
    // Shown, even if minimised or covered; false before the window exists.
    virtual bool isVisible() const = 0;
    virtual void restore() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    // When on, a close request does not close the window but emits closeRequested().
    virtual void setPreventClose(bool prevent) = 0;
    // Ends the program.
    virtual void destroy() = 0;

Q_SIGNALS:
    void closeRequested();
    // The user pressed a key or a button in the window, scrolled or touched
    // it, or asked elsewhere for it to come forward.
    void used();
};

} // namespace tesmo
