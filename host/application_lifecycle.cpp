/*
 * Turns Qt's application state changes into resumed(). Only a change to active emits it, the first
 * activation included; the other states pass silently.
 */
#include "host/application_lifecycle.h"

#include <QGuiApplication>

namespace tesmo {

ApplicationLifecycle::ApplicationLifecycle(QGuiApplication &application, QObject *parent)
    : Lifecycle(parent)
{
    connect(&application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    Q_EMIT resumed();
            });
}

} // namespace tesmo
