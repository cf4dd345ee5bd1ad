/*
 * Makes random identifiers, hashes tokens and passwords, and encrypts data under a key that comes
 * from a token. seal() and unseal() are a pair: both rebuild the key through sealKey() and must
 * agree on the byte layout, nonce, then ciphertext, then tag. Apart from the one dummy hash that
 * verifyDummy() keeps, no state is held between calls.
 */
#include "base/secrets.h"

#include <sodium.h>

#include <array>

namespace tesmo::service::secrets {

namespace {

// The cost of a password hash: libsodium's minimum when `fast`, its interactive level otherwise.
// memLimit() must be switched by the same flag.
unsigned long long opsLimit(bool fast)
{
    return fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
}

size_t memLimit(bool fast)
{
    return fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
}

using SealKey = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// A token is 256 random bits: its hash is the master key, and libsodium's KDF
// separates the sealing key from any other use of it.
SealKey sealKey(const QString &token)
{
    const QByteArray input = token.toUtf8();
    unsigned char master[crypto_kdf_KEYBYTES];
    crypto_generichash(master, sizeof master,
                       reinterpret_cast<const unsigned char *>(input.constData()),
                       size_t(input.size()), nullptr, 0);
    SealKey key;
    crypto_kdf_derive_from_key(key.data(), key.size(), 1, "tsmseal1", master);
    sodium_memzero(master, sizeof master);
    return key;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

bool initialize()
{
    // sodium_init() returns 1 when it has already run, so a repeated call counts as success too.
    return sodium_init() >= 0;
}

// The default 32 bytes come out as 43 characters, since base64 needs four characters for three
// bytes and the padding is left off.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QString token = QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The raw bytes are as good as the token itself, so they are wiped before the buffer is freed.
    sodium_memzero(raw.data(), size_t(raw.size()));
    return token;
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toHex());
}

QString randomAccountNumber()
{
    // Drawn in two parts because randombytes_uniform() takes a 32-bit bound and there are
    // 9,000,000,000 possible values. The first part gives the leading nine digits and the second
    // the last one: the extremes are 1000000000 and 1000000000 + 8999999990 + 9 = 9999999999. The
    // ULL factor keeps the product in 64 bits.
    const quint64 value =
        1000000000ULL + randombytes_uniform(900000000U) * 10ULL + randombytes_uniform(10U);
    return QString::number(value);
}

QString tokenHash(const QString &token)
{
    const QByteArray input = token.toUtf8();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char *>(input.constData()),
                       size_t(input.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex());
}

QString s256(const QString &verifier)
{
    const QByteArray input = verifier.toLatin1();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char *>(input.constData()),
                       size_t(input.size()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(out), sizeof out)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> hashPassword(const QString &password, bool fast)
{
    const QByteArray input = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, input.constData(), size_t(input.size()), opsLimit(fast),
                          memLimit(fast)) != 0)
        return std::nullopt;
    // libsodium ends the string with a zero byte, so this copy stops there. The string carries its
    // own salt and limits, which is why verifyPassword() needs no `fast` flag.
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QString &password)
{
    const QByteArray input = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), input.constData(), size_t(input.size())) == 0;
}

void verifyDummy(bool fast)
{
    // Made once, on the first call, and with that call's limits; later calls pay for the
    // verification alone. If hashing failed, the value is empty and there is nothing to verify
    // against.
    static const QByteArray dummy = hashPassword(randomToken(), fast).value_or(QByteArray());
    if (!dummy.isEmpty())
        verifyPassword(dummy, QStringLiteral("not the password"));
}

QByteArray seal(const QByteArray &plain, const QString &token, const QString &context)
{
    SealKey key = sealKey(token);
    const QByteArray ad = context.toUtf8();
    constexpr qsizetype nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Room for the nonce (24 bytes), the ciphertext, as long as the plaintext, and the tag (16
    // bytes): 100 bytes of input give 140.
    QByteArray sealed(nonceBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                      Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // A fresh nonce for each call, so sealing the same data twice under one token gives different
    // bytes. It is not secret and travels in front.
    randombytes_buf(out, nonceBytes);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + nonceBytes, &length, bytes(plain),
                                               size_t(plain.size()), bytes(ad), size_t(ad.size()),
                                               nullptr, out, key.data());
    sodium_memzero(key.data(), key.size());
    return sealed;
}

std::optional<QByteArray> unseal(const QByteArray &sealed, const QString &token,
                                 const QString &context)
{
    constexpr qsizetype nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr qsizetype tagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Anything under 40 bytes cannot hold a nonce and a tag, and would make the size of `plain`
    // below negative. Exactly 40 is valid and stands for empty data.
    if (sealed.size() < nonceBytes + tagBytes)
        return std::nullopt;
    SealKey key = sealKey(token);
    const QByteArray ad = context.toUtf8();
    QByteArray plain(sealed.size() - nonceBytes - tagBytes, Qt::Uninitialized);
    unsigned long long length = 0;
    const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char *>(plain.data()), &length, nullptr,
        bytes(sealed) + nonceBytes, size_t(sealed.size() - nonceBytes), bytes(ad),
        size_t(ad.size()), bytes(sealed), key.data());
    // Wiped before the result is looked at, so the failing exit leaves no key behind either.
    sodium_memzero(key.data(), key.size());
    if (opened != 0)
        return std::nullopt;
    return plain;
}

bool equal(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // sodium_memcmp() takes the same time wherever the first difference lies, but it has one
    // length for both sides, hence the size check before it.
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

bool equal(const QString &a, const QString &b)
{
    return equal(a.toUtf8(), b.toUtf8());
}

} // namespace tesmo::service::secrets
