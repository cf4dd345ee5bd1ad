// The event-stream parser: the same events (and the same failure) whether a
// body arrives whole or cut into chunks anywhere, and again after reset().
// The first byte chooses the cuts.
#include "api/event_stream_parser.h"

#include <cstdint>
#include <cstdlib>

using namespace tesmo;

namespace {

struct Outcome
{
    QList<MessageEvent> events;
    bool failed = false;
};

void collect(Outcome &outcome, EventStreamParser::Result result)
{
    outcome.events += result.events;
    outcome.failed = outcome.failed || result.error.has_value();
}

Outcome whole(EventStreamParser &parser, QByteArrayView body)
{
    Outcome outcome;
    collect(outcome, parser.feed(body));
    collect(outcome, parser.finish());
    return outcome;
}

Outcome chunked(QByteArrayView body, uint32_t seed)
{
    EventStreamParser parser;
    Outcome outcome;
    qsizetype at = 0;
    while (at < body.size()) {
        seed = seed * 1103515245u + 12345u;
        // Mostly tiny cuts (inside UTF-8 sequences, between CR and LF), now
        // and then an empty or a long one.
        const qsizetype length = (seed >> 16) % 8 == 0 ? (seed >> 8) % 300 : (seed >> 16) % 5;
        collect(outcome, parser.feed(body.sliced(at, std::min(length, body.size() - at))));
        at += length;
    }
    collect(outcome, parser.finish());
    return outcome;
}

bool same(const Outcome &a, const Outcome &b)
{
    if (a.failed != b.failed || a.events.size() != b.events.size())
        return false;
    for (qsizetype i = 0; i < a.events.size(); ++i) {
        if (a.events[i].type != b.events[i].type || a.events[i].data != b.events[i].data)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    EventStreamParser parser;
    const Outcome reference = whole(parser, body);
    if (!same(reference, chunked(body, data[0])))
        std::abort();
    parser.reset();
    if (!same(reference, whole(parser, body)))
        std::abort();
    for (const MessageEvent &event : reference.events) {
        if (event.type.isEmpty())
            std::abort();
    }
    return 0;
}
