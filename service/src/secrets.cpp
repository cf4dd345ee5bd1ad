/*
 * Wraps libsodium for the service's secrets: random tokens and identifiers, SHA-256 digests and
 * Argon2id password hashes. initialize() has to succeed before the other functions are used.
 * Tokens are long and random, so a plain digest is enough to look them up, while passwords go
 * through the slow hash. The `fast` flag picks libsodium's minimum cost and matters only when a
 * hash is made.
 */
#include "secrets.h"

#include <sodium.h>

namespace tesmo::service::secrets {

namespace {

// Has to change together with memLimit(): the two describe one cost level.
unsigned long long opsLimit(bool fast)
{
    return fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
}

size_t memLimit(bool fast)
{
    return fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
}

} // namespace

bool initialize()
{
    // sodium_init() returns 0 the first time and 1 when the library is already set up, so calling
    // this again succeeds; -1 is the failure.
    return sodium_init() >= 0;
}

// `bytes` counts the random bytes, not the characters: 32 bytes give 43 characters of unpadded
// base64url, which fit into a URL or a header unescaped.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QString token = QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // Wipes the raw bytes before the buffer is freed; the returned text still holds the secret.
    sodium_memzero(raw.data(), size_t(raw.size()));
    return token;
}

// Gives two characters a byte, so 8 bytes make 16 hex digits.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toHex());
}

// Gives ten digits with no leading zero, from 1000000000 to 9999999999. It does not check whether
// the number is taken.
QString randomAccountNumber()
{
    // randombytes_uniform() takes a 32-bit bound, too small for nine billion, so the last digit is
    // drawn apart. The largest value is 1000000000 + 899999999 * 10 + 9 = 9999999999.
    const quint64 value =
        1000000000ULL + randombytes_uniform(900000000U) * 10ULL + randombytes_uniform(10U);
    return QString::number(value);
}

// The same token gives the same 64 hex digits, without a salt, so the digest can serve as a lookup
// key.
QString tokenHash(const QString &token)
{
    const QByteArray input = token.toUtf8();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char *>(input.constData()),
                       size_t(input.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex());
}

// The S256 transform of PKCE: unpadded base64url of the SHA-256 digest, 43 characters for 32
// bytes. toLatin1() is exact for the ASCII characters a verifier consists of.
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

// Returns nullopt when libsodium cannot compute the hash, usually for lack of memory.
std::optional<QByteArray> hashPassword(const QString &password, bool fast)
{
    const QByteArray input = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, input.constData(), size_t(input.size()), opsLimit(fast),
                          memLimit(fast)) != 0)
        return std::nullopt;
    // The text ends at its null byte and holds the salt and the limits, which is why
    // verifyPassword() needs no `fast`.
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QString &password)
{
    const QByteArray input = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), input.constData(), size_t(input.size())) == 0;
}

// Spends a verification on a password for which there is no account. The dummy hash is made once,
// with the limits of the first call, and shared by later calls.
void verifyDummy(bool fast)
{
    static const QByteArray dummy = hashPassword(randomToken(), fast).value_or(QByteArray());
    if (!dummy.isEmpty())
        verifyPassword(dummy, QStringLiteral("not the password"));
}

// Compares the contents in a time that does not depend on where they differ. Different lengths
// return at once, so a length is not hidden.
bool equal(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

bool equal(const QString &a, const QString &b)
{
    return equal(a.toUtf8(), b.toUtf8());
}

} // namespace tesmo::service::secrets
