#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <chrono>
#include <optional>

namespace tesmo::service {

// What one connection may cost before it is refused or dropped. Everything
// is checked as bytes arrive, before more is read.
struct HttpLimits
{
    int maxHeaderLines = 100;
    int maxHeaderBytes = 16 * 1024; // request line and header fields
    qint64 maxBodyBytes = 64 * 1024;
    // From the first byte of a request to the end of its header.
    std::chrono::milliseconds headerTimeout{10'000};
    // From the end of the header to the end of the body.
    std::chrono::milliseconds bodyTimeout{30'000};
    // A connection that has not started a request (or its next one).
    std::chrono::milliseconds idleTimeout{60'000};
    // Beyond this, new connections wait in the kernel's queue.
    int maxConnections = 1000;
};

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    // The path and the query of the target, still percent-encoded.
    QByteArray path() const;
    QByteArray query() const;
};

// The reason phrase of a status line.
QByteArray reasonPhrase(int status);

} // namespace tesmo::service
