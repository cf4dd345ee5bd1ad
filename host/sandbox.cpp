#include "host/sandbox.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tesmo {

namespace {

// The rights by the ABI that introduced them; the system's headers may
// predate the later ones.
constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsWriteFile = 1ULL << 1;
constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
constexpr std::uint64_t fsAbi1 = (1ULL << 13) - 1; // execute .. make_sym
constexpr std::uint64_t fsRefer = 1ULL << 13;      // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t fsIoctlDev = 1ULL << 15;   // ABI 5
constexpr std::uint64_t fileRights = fsExecute | fsWriteFile | fsReadFile | fsTruncate | fsIoctlDev;
constexpr std::uint64_t netBindTcp = 1ULL << 0; // ABI 4
constexpr std::uint64_t netConnectTcp = 1ULL << 1;

struct RulesetAttr
{
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
};

struct PathBeneathAttr
{
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));

struct NetPortAttr
{
    std::uint64_t allowedAccess;
    std::uint64_t port;
};

constexpr int ruleNetPort = 2; // LANDLOCK_RULE_NET_PORT

int landlockAbi()
{
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

std::uint64_t handledFs(int abi)
{
    std::uint64_t handled = fsAbi1;
    if (abi >= 2)
        handled |= fsRefer;
    if (abi >= 3)
        handled |= fsTruncate;
    if (abi >= 5)
        handled |= fsIoctlDev;
    return handled;
}

// Adds one path's rule; a missing path is no error (the rules name every
// place a desktop may keep things), nor is a path that cannot be opened.
bool addPath(int ruleset, const QString &path, std::uint64_t allowed)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat status
    {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return true;
    }
    if (!S_ISDIR(status.st_mode))
        allowed &= fileRights;
    PathBeneathAttr rule{allowed, fd};
    const long added =
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
    return added == 0 || allowed == 0;
}

} // namespace

SandboxState enterSandbox(const SandboxRules &rules)
{
    SandboxState state;
    state.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    state.abi = landlockAbi();
    if (state.abi < 1 || !state.noNewPrivileges)
        return state;

    const std::uint64_t fs = handledFs(state.abi);
    const bool network = state.abi >= 4;
    RulesetAttr attributes{fs, network ? (netBindTcp | netConnectTcp) : 0};
    // ABI 1-3 kernels know only the first field.
    const std::size_t size = network ? sizeof attributes : sizeof(std::uint64_t);
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
    if (ruleset < 0)
        return state;
    const int fd = static_cast<int>(ruleset);

    const std::uint64_t read = fsReadFile | fsReadDir;
    const std::uint64_t readWrite = fs & ~fsExecute;
    const std::uint64_t device = (read | fsWriteFile | fsIoctlDev) & fs;
    bool complete = true;
    for (const QString &path : rules.readOnly)
        complete = addPath(fd, path, read) && complete;
    for (const QString &path : rules.readWrite)
        complete = addPath(fd, path, readWrite) && complete;
    for (const QString &path : rules.devices)
        complete = addPath(fd, path, device) && complete;
    if (network) {
        for (const quint16 port : rules.tcpPorts) {
            NetPortAttr rule{netConnectTcp, port};
            complete = ::syscall(SYS_landlock_add_rule, fd, ruleNetPort, &rule, 0) == 0 && complete;
        }
    }
    // A rule the kernel refused would take away what the program needs;
    // better unconfined than broken in a way nobody can explain.
    if (complete && ::syscall(SYS_landlock_restrict_self, fd, 0) == 0) {
        state.files = true;
        state.network = network;
    }
    ::close(fd);
    return state;
}

} // namespace tesmo
