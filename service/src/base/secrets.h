#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tesmo::service {

// Random values, hashes and comparisons, all through libsodium.
namespace secrets {

// Must run once before anything else here; false when libsodium cannot start.
bool initialize();

// base64url without padding of `bytes` random bytes.
QString randomToken(int bytes = 32);
QString randomHex(int bytes);
// A 10-digit decimal number without a leading zero.
QString randomAccountNumber();

// SHA-256 in hex: tokens are random and long, so a fast hash is what is stored.
QString tokenHash(const QString &token);
// BASE64URL(SHA256(ASCII(verifier))), the S256 transform of RFC 7636.
QString s256(const QString &verifier);

// Argon2id in libsodium's string form; none when memory runs out.
std::optional<QByteArray> hashPassword(const QString &password, bool fast);
bool verifyPassword(const QByteArray &hash, const QString &password);
// Burns the time of one verification, so unknown users answer like known ones.
void verifyDummy(bool fast);

// What only the holder of `token` can read again: XChaCha20-Poly1305 under a
// key derived from the token, bound to `context` (the token's hash), nonce
// first. The database keeps only the token's hash, so it cannot open it.
QByteArray seal(const QByteArray &plain, const QString &token, const QString &context);
// None when `sealed` was not made with this token and context, or was altered.
std::optional<QByteArray> unseal(const QByteArray &sealed, const QString &token,
                                 const QString &context);

bool equal(const QByteArray &a, const QByteArray &b);
bool equal(const QString &a, const QString &b);

} // namespace secrets
} // namespace tesmo::service
