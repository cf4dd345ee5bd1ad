/*
 * Splits a HOST:PORT text at its last colon and accepts it only when both halves parse.
 */
#include "program/listen_address.h"

namespace tesmo::service {

std::optional<ListenAddress> parseListenAddress(const QString &text)
{
    // The last colon is the one that counts, since an IPv6 host has colons of its own:
    // "[::1]:8787" gives "[::1]" and 8787.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk);
    QString hostText = text.left(colon);
    if (hostText.startsWith(u'[') && hostText.endsWith(u']'))
        hostText = hostText.mid(1, hostText.size() - 2);
    const QHostAddress host = hostText == QLatin1String("localhost")
                                  ? QHostAddress(QHostAddress::LocalHost)
                                  : QHostAddress(hostText);
    if (!portOk || port > 65535 || host.isNull())
        return std::nullopt;
    return ListenAddress{host, static_cast<quint16>(port)};
}

} // namespace tesmo::service
