// The certificate and key --tls-cert and --tls-key name, as the service reads
// them; made with openssl for each run.
#include "program/tls_identity.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmo::service;

// The key pairs are made once in initTestCase() and stay in m_dir, which removes them with the
// object; reads() then runs once per row of reads_data() against the same files.
class TlsIdentityTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Waits up to 30 seconds. A program that cannot be started, runs too long or exits with
    // anything but 0 is reported with what it wrote to its error output.
    void openssl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        QVERIFY2(process.waitForFinished(30000) && process.exitCode() == 0,
                 process.readAllStandardError().constData());
    }

    // Writes stem.key and stem.crt. "-nodes" leaves the key without a passphrase, so openssl has
    // nothing to prompt for, and reads() checks the common name "localhost" set here.
    void selfSigned(const QString &keyType, const QString &stem)
    {
        openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), keyType,
                 QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                 QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-keyout"),
                 path(stem + QStringLiteral(".key")), QStringLiteral("-out"),
                 path(stem + QStringLiteral(".crt"))});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        selfSigned(QStringLiteral("rsa:2048"), QStringLiteral("rsa"));
        // An "ec:" key type names a parameter file, so the curve has to be written before
        // selfSigned() refers to it.
        openssl({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                 QStringLiteral("-out"), path(QStringLiteral("p256.pem"))});
        selfSigned(QStringLiteral("ec:") + path(QStringLiteral("p256.pem")), QStringLiteral("ec"));
    }

    void reads_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("problem");
        // One message covers both a name left out and a name whose file does not exist; the other
        // is for files that can be opened but do not hold what is wanted.
        const QString unreadable =
            QStringLiteral("--tls-cert and --tls-key must both name readable files");
        const QString unusable = QStringLiteral("cannot read the TLS certificate or key");
        QTest::newRow("RSA") << "rsa.crt"
                             << "rsa.key"
                             << "";
        QTest::newRow("EC") << "ec.crt"
                            << "ec.key"
                            << "";
        QTest::newRow("no key named") << "rsa.crt"
                                      << "" << unreadable;
        QTest::newRow("no certificate named") << ""
                                              << "rsa.key" << unreadable;
        QTest::newRow("certificate file missing") << "absent.crt"
                                                  << "rsa.key" << unreadable;
        QTest::newRow("certificate not PEM") << "garbage"
                                             << "rsa.key" << unusable;
        QTest::newRow("key not PEM") << "rsa.crt"
                                     << "garbage" << unusable;
        // Both files exist and are well-formed PEM here, but each holds the other's kind of
        // object.
        QTest::newRow("swapped") << "rsa.key"
                                 << "rsa.crt" << unusable;
    }

    void reads()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        QFETCH(QString, problem);
        // Has the outline of a PEM file but a label and content that are neither certificate nor
        // key, so opening it succeeds and only parsing can fail.
        QFile garbage(path(QStringLiteral("garbage")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("-----BEGIN NOTHING-----\nzz\n-----END NOTHING-----\n");
        garbage.close();

        // An empty column must reach the loader as an empty name: path() of an empty name would
        // give the directory itself.
        const auto result = loadTlsIdentity(certificate.isEmpty() ? QString() : path(certificate),
                                            key.isEmpty() ? QString() : path(key));
        // An empty problem column means the pair must load. The failure text is looked at first,
        // so that an unexpected refusal shows its message instead of std::get throwing.
        if (problem.isEmpty()) {
            if (const auto *failure = std::get_if<QString>(&result))
                QFAIL(qPrintable(*failure));
            const auto &identity = std::get<TlsIdentity>(result);
            QCOMPARE(identity.certificate.subjectInfo(QSslCertificate::CommonName),
                     QStringList{QStringLiteral("localhost")});
            QCOMPARE(identity.key.type(), QSsl::PrivateKey);
        } else {
            QVERIFY(std::holds_alternative<QString>(result));
            QCOMPARE(std::get<QString>(result), problem);
        }
    }
};

QTEST_GUILESS_MAIN(TlsIdentityTest)
#include "tst_service_tls_identity.moc"
