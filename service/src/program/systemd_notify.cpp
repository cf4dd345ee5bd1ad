/*
 * Sends one datagram to the socket named in the environment and gives up quietly when that cannot
 * be done.
 */
#include "program/systemd_notify.h"

#include <QByteArray>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tesmo::service {

void notifyReady()
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    // A path that would fill sun_path is refused too, so a zero byte remains after it.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // "@name" is an abstract socket: its first byte is NUL.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Sent without its terminating NUL; the address length likewise counts just the path's bytes,
    // because an abstract name is taken at its exact length.
    static const char ready[] = "READY=1";
    ::sendto(fd, ready, sizeof(ready) - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
             socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size())));
    ::close(fd);
}

} // namespace tesmo::service
