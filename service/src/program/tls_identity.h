#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <variant>

namespace tesmo::service {

struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// The PEM certificate and private key (RSA or EC) the service answers TLS
// with, or why they cannot be used (as the command line says it).
std::variant<TlsIdentity, QString> loadTlsIdentity(const QString &certificatePath,
                                                   const QString &keyPath);

} // namespace tesmo::service
