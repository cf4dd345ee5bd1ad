// The form codec both sides share: whatever decodes, from bytes or from
// text, encodes to a text that decodes to the same pairs and encodes to the
// same text again.
#include "common/form_codec.h"

#include <cstdint>
#include <cstdlib>

namespace {

void roundTrip(const tesmo::FormPairs &pairs)
{
    const QString encoded = tesmo::form_codec::encode(pairs);
    const auto again = tesmo::form_codec::decode(QStringView(encoded));
    if (!again || *again != pairs || tesmo::form_codec::encode(*again) != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto pairs = tesmo::form_codec::decode(bytes))
        roundTrip(*pairs);
    const QString text = QString::fromUtf8(bytes);
    if (const auto pairs = tesmo::form_codec::decode(QStringView(text)))
        roundTrip(*pairs);
    return 0;
}
