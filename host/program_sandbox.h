#pragma once

#include "host/sandbox.h"

#include <QProcessEnvironment>
#include <QUrl>

namespace tesmo {

// Where the program keeps its own things: created before the sandbox is
// entered, since nothing above them may be written afterwards.
QStringList programFolders();

// The ports of the proxies the environment names (http_proxy, https_proxy,
// all_proxy, either case), with the scheme's default where none is given.
QList<quint16> proxyPorts(const QProcessEnvironment &environment);

// What tesmo may reach: the system's shared data read-only, the user's fonts
// and icons, its own folders and the single-instance socket's folder, the
// renderer's devices, and TCP to `service` and the proxies.
SandboxRules programSandboxRules(const QUrl &service, const QProcessEnvironment &environment);

// Confines tesmo for the rest of its run; call while it has one thread.
SandboxState enterProgramSandbox();

} // namespace tesmo
