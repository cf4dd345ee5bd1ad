#include "api/event_stream_parser.h"

#include "common/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace tesmo {

namespace {

const QString eventField = QStringLiteral("event:");
const QString dataField = QStringLiteral("data:");
const QString messageName = QStringLiteral("message");
const QString messageFamily = QStringLiteral("message.");

bool isTerminator(char c)
{
    return c == '\r' || c == '\n';
}

// Any JSON value, scalars included: wrapping it in an array lets the object
// reader tell "valid but not an object" from "not JSON".
std::optional<QJsonValue> parseJsonValue(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document =
        readJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() != 1)
        return std::nullopt;
    return array.first();
}

} // namespace

void EventStreamParser::reset()
{
    m_pending.clear();
    m_started = false;
    m_line.clear();
    m_lineBytes = 0;
    m_eventName.clear();
    m_afterCr = false;
    m_failed = false;
}

EventStreamParser::Result EventStreamParser::feed(QByteArrayView bytes)
{
    Result result;
    // Terminators are ASCII and never part of a multi-byte sequence, so the
    // chunk is decoded one line at a time: an invalid byte is reported after
    // the events of the lines before it, and no later.
    qsizetype start = 0;
    while (start < bytes.size() && !m_failed) {
        qsizetype end = start;
        while (end < bytes.size() && !isTerminator(bytes[end]))
            ++end;
        m_lineBytes += end - start;
        if (m_lineBytes > maxLineBytes) {
            fail(result, QStringLiteral("event stream line is longer than 1 MiB"));
            break;
        }
        const bool terminated = end < bytes.size();
        if (terminated)
            ++end; // the terminator goes through the decoder with its line
        decodeSegment(bytes.sliced(start, end - start), result);
        if (terminated)
            m_lineBytes = 0;
        start = end;
    }
    return result;
}

EventStreamParser::Result EventStreamParser::finish()
{
    Result result;
    if (m_failed)
        return result;
    if (!m_pending.isEmpty()) {
        fail(result, QStringLiteral("event stream ends inside a UTF-8 sequence"));
        return result;
    }
    if (!m_line.isEmpty())
        applyLine(std::exchange(m_line, QString()), result);
    m_lineBytes = 0;
    m_afterCr = false;
    return result;
}

void EventStreamParser::decodeSegment(QByteArrayView segment, Result &result)
{
    // Qt's stateful decoder forgets a cut-off sequence when an ASCII byte
    // follows it in the next call, so the cut-off bytes are kept here and
    // every call decodes whole sequences only.
    QByteArray joined;
    QByteArrayView bytes = segment;
    if (!m_pending.isEmpty()) {
        joined = std::exchange(m_pending, QByteArray());
        joined.append(segment);
        bytes = joined;
    }
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (byte < 0xF8 && needed > back) {
            m_pending = bytes.last(back).toByteArray();
            bytes.chop(back);
        }
        break;
    }
    // Every U+FEFF is kept as text, except one that opens the stream: the
    // event-stream format drops that byte-order mark on purpose.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        fail(result, QStringLiteral("event stream is not valid UTF-8"));
        return;
    }
    if (!m_started && !text.isEmpty()) {
        m_started = true;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    }
    takeText(text, result);
}

void EventStreamParser::takeText(QStringView text, Result &result)
{
    qsizetype at = 0;
    while (at < text.size() && !m_failed) {
        if (m_afterCr && text[at] == QLatin1Char('\n')) {
            m_afterCr = false; // second half of CR LF
            ++at;
            continue;
        }
        m_afterCr = false;
        qsizetype end = at;
        while (end < text.size() && text[end] != QLatin1Char('\r') &&
               text[end] != QLatin1Char('\n'))
            ++end;
        m_line.append(text.sliced(at, end - at));
        if (end == text.size())
            return;
        m_afterCr = text[end] == QLatin1Char('\r');
        applyLine(std::exchange(m_line, QString()), result);
        at = end + 1;
    }
}

void EventStreamParser::applyLine(const QString &line, Result &result)
{
    if (line.isEmpty()) {
        m_eventName.clear();
        return;
    }
    if (line.startsWith(QLatin1Char(':'))) {
        ++result.comments;
        return;
    }
    if (line.startsWith(eventField)) {
        m_eventName = line.mid(eventField.size()).trimmed();
        return;
    }
    if (!line.startsWith(dataField))
        return;
    if (m_eventName != messageName && !m_eventName.startsWith(messageFamily))
        return;
    const auto value = parseJsonValue(line.mid(dataField.size()).trimmed());
    if (!value) {
        fail(result, QStringLiteral("event data is not valid JSON"));
        return;
    }
    if (!value->isObject())
        return;
    const QString type =
        m_eventName == messageName ? QStringLiteral("message.created") : m_eventName;
    result.events.append(MessageEvent{type, value->toObject()});
}

void EventStreamParser::fail(Result &result, QString message)
{
    m_failed = true;
    result.error = std::move(message);
}

} // namespace tesmo
