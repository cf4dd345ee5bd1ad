// Both form codecs (the client's link queries, the service's bodies and
// queries): whatever decodes encodes to a text that decodes to the same
// pairs and encodes to the same text again.
#include "form_codec.h"
#include "form_query.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto pairs = tesmo::service::formcodec::decode(bytes)) {
        const QByteArray encoded = tesmo::service::formcodec::encode(*pairs);
        const auto again = tesmo::service::formcodec::decode(encoded);
        if (!again || *again != *pairs || tesmo::service::formcodec::encode(*again) != encoded)
            std::abort();
    }

    const QString text = QString::fromUtf8(bytes);
    if (const auto pairs = tesmo::formquery::decode(text)) {
        const QString encoded = tesmo::formquery::encode(*pairs);
        const auto again = tesmo::formquery::decode(encoded);
        if (!again || *again != *pairs || tesmo::formquery::encode(*again) != encoded)
            std::abort();
    }
    return 0;
}
