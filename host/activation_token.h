#pragma once

#include <QString>

namespace tesmo {

// Lets the next window raise use the desktop's activation token (from a
// notification click or a later launch) instead of only flashing the window.
void presentActivationToken(const QString &token);

} // namespace tesmo
