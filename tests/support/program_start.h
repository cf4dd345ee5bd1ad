#pragma once

#include "app/varnel_app.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <functional>
#include <memory>

namespace tesmo::test {

// Calls `started` once, when the program's start-up has put its root view in
// its window (started in the tray, when that window is first made), with that
// window and the root controller: how a test or bench program built around
// HostApplication sees the end of start-up from outside. Call before
// HostApplication::exec. Nothing is called when start-up fails or the launch
// hands over to a running program.
inline void whenStarted(std::function<void(QQuickWindow &, VarnelApp &)> started)
{
    auto done = std::make_shared<bool>(false);
    auto rootOf = [](QQuickWindow &window) -> VarnelApp * {
        for (QQuickItem *item : window.contentItem()->childItems())
            if (auto *app = qvariant_cast<VarnelApp *>(item->property("app")))
                return app;
        return nullptr;
    };
    // The window is made once this launch owns the program; look again until then.
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [=] {
        bool watching = false;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (!quick)
                continue;
            watching = true;
            const auto check = [=] {
                VarnelApp *app = rootOf(*quick);
                if (*done || !app)
                    return;
                *done = true;
                // After the turn that put the view in, when start-up has returned.
                QTimer::singleShot(0, quick, [=] { started(*quick, *app); });
            };
            QObject::connect(quick->contentItem(), &QQuickItem::childrenChanged, quick, check);
            check();
        }
        if (!watching)
            QTimer::singleShot(10, qApp, *watch);
    };
    QTimer::singleShot(0, qApp, *watch);
}

} // namespace tesmo::test
