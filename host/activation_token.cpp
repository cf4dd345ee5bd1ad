#include "host/activation_token.h"

#include <QGuiApplication>

namespace tesmo {

void presentActivationToken(const QString &token)
{
    // Qt's Wayland shell takes the token from this variable at the next
    // requestActivate() and clears it; elsewhere it would only leak into the
    // programs we start.
    if (token.isEmpty() || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

} // namespace tesmo
