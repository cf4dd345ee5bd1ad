#pragma once

#include "platform/lifecycle.h"

class QGuiApplication;

namespace tesmo {

// The running application's lifecycle: back in the foreground whenever the
// application becomes active.
class ApplicationLifecycle : public Lifecycle
{
    Q_OBJECT

public:
    explicit ApplicationLifecycle(QGuiApplication &application, QObject *parent = nullptr);
};

} // namespace tesmo
