#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace tesmo::service {

struct ListenAddress
{
    QHostAddress host;
    quint16 port = 0;
};

// `--listen`'s HOST:PORT: an IPv4 address, a bracketed IPv6 address or
// "localhost", and a port (0: any free one); none when it is not one.
std::optional<ListenAddress> parseListenAddress(const QString &text);

} // namespace tesmo::service
