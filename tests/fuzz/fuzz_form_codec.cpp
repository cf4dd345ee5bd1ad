// The form codec both sides share: whatever decodes, from bytes or from
// text, encodes to a text that decodes to the same pairs and encodes to the
// same text again.
#include "form_codec.h"

#include <cstdint>
#include <cstdlib>

namespace {

void roundTrip(const tesmo::FormPairs &pairs)
{
    const QString encoded = tesmo::formcodec::encode(pairs);
    const auto again = tesmo::formcodec::decode(QStringView(encoded));
    if (!again || *again != pairs || tesmo::formcodec::encode(*again) != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto pairs = tesmo::formcodec::decode(bytes))
        roundTrip(*pairs);
    const QString text = QString::fromUtf8(bytes);
    if (const auto pairs = tesmo::formcodec::decode(QStringView(text)))
        roundTrip(*pairs);
    return 0;
}
