#pragma once

namespace tesmo::service {

// Tells the service manager that started us (Type=notify) that we are ready:
// READY=1 to $NOTIFY_SOCKET. Does nothing when no manager asked for it.
void notifyReady();

} // namespace tesmo::service
