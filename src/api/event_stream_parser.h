#pragma once

#include "api/records.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace tesmo {

// Turns the bytes of a text/event-stream body into message events. Pure: no
// I/O, fed chunk by chunk as they arrive, split anywhere (inside a UTF-8
// sequence or between the CR and LF of one terminator).
class EventStreamParser
{
public:
    struct Result
    {
        QList<MessageEvent> events;
        // Comment lines (": keep-alive"): a server's sign that the
        // connection lives while nothing happens.
        int comments = 0;
        // Set when the body is not UTF-8, a data line is not JSON or a line
        // runs past maxLineBytes; the parser then ignores everything that
        // follows.
        std::optional<QString> error;
    };

    // The longest line held, in bytes without its terminator: a peer that
    // never ends its line cannot make the client hold it all.
    static constexpr qsizetype maxLineBytes = 1 << 20;

    Result feed(QByteArrayView bytes);
    // The body ended: a last line without terminator still counts.
    Result finish();
    // Back to the state of a new connection.
    void reset();

    bool hasFailed() const { return m_failed; }

private:
    void decodeSegment(QByteArrayView segment, Result &result);
    void takeText(QStringView text, Result &result);
    void applyLine(const QString &line, Result &result);
    void fail(Result &result, QString message);

    QByteArray m_pending; // a UTF-8 sequence cut by the end of a chunk
    QString m_line;
    qsizetype m_lineBytes = 0; // bytes of m_line and m_pending together
    QString m_eventName;
    bool m_started = false; // some text has been decoded
    bool m_afterCr = false;
    bool m_failed = false;
};

} // namespace tesmo
