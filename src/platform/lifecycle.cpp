#include "lifecycle.h"

#include <QGuiApplication>

namespace tesmo {

Lifecycle &Lifecycle::application()
{
    Q_ASSERT(qGuiApp);
    // Owned by the application object, so it goes away with it.
    static Lifecycle *const lifecycle = [] {
        auto *instance = new Lifecycle(qGuiApp);
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, instance,
                         [instance](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 Q_EMIT instance->resumed();
                         });
        return instance;
    }();
    return *lifecycle;
}

} // namespace tesmo
