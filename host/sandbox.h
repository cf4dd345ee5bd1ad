#pragma once

#include <QList>
#include <QStringList>

namespace tesmo {

// What a confined process may still reach. Paths that do not exist are
// skipped; a file among the folders gets the file rights only.
struct SandboxRules
{
    QStringList readOnly;
    // Read, write, create and remove below these folders; never execute.
    QStringList readWrite;
    // Device nodes: read, write and their ioctls, nothing created.
    QStringList devices;
    // The only ports outgoing TCP may reach; no TCP socket may be bound.
    QList<quint16> tcpPorts;
};

// What the kernel enforces once the process is confined.
struct SandboxState
{
    // The kernel's Landlock ABI; 0 when it has none.
    int abi = 0;
    bool files = false;
    // Outgoing TCP limited to the ports (ABI 4 and later).
    bool network = false;
    bool noNewPrivileges = false;
};

// Confines the calling thread and everything it starts from then on: no
// program can be executed, files only as the rules allow. Call it while the
// process has one thread, or the others stay free. No new privileges are
// taken either way; where the kernel lacks Landlock that is all.
SandboxState enterSandbox(const SandboxRules &rules);

} // namespace tesmo
