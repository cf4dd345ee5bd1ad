/*
 * Reads a certificate and a key from PEM files and returns either the pair or a sentence for the
 * user.
 */
#include "program/tls_identity.h"

#include <QFile>

namespace tesmo::service {

std::variant<TlsIdentity, QString> loadTlsIdentity(const QString &certificatePath,
                                                   const QString &keyPath)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (certificatePath.isEmpty() || keyPath.isEmpty() ||
        !certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("--tls-cert and --tls-key must both name readable files");
    TlsIdentity identity;
    identity.certificate = QSslCertificate(&certificateFile, QSsl::Pem);
    // The bytes are kept because the key type is not known beforehand: RSA is tried first, and if
    // that gives a null key the same bytes are tried as EC.
    const QByteArray keyPem = keyFile.readAll();
    identity.key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (identity.key.isNull())
        identity.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (identity.certificate.isNull() || identity.key.isNull())
        return QStringLiteral("cannot read the TLS certificate or key");
    return identity;
}

} // namespace tesmo::service
