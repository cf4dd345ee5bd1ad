/*
 * Runs parseListenAddress over a table of texts and checks whether each is taken and, if so, which
 * host and port come out. Rows set valid to false for a refusal, which the parser reports as an
 * empty optional.
 */
#include "program/listen_address.h"

#include <QTest>

using namespace tesmo::service;

// --listen's HOST:PORT, as `serve` reads it.
class TestListenAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsHostAndPort_data();
    void readsHostAndPort();
};

void TestListenAddress::readsHostAndPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << "127.0.0.1:8787" << true << "127.0.0.1" << 8787;
    QTest::newRow("every address") << "0.0.0.0:443" << true << "0.0.0.0" << 443;
    // Port 0 is valid: binding to it lets the system choose a free port.
    QTest::newRow("any free port") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
    QTest::newRow("localhost") << "localhost:8787" << true << "127.0.0.1" << 8787;
    QTest::newRow("IPv6 in brackets") << "[::1]:8787" << true << "::1" << 8787;
    QTest::newRow("highest port") << "127.0.0.1:65535" << true << "127.0.0.1" << 65535;
    // A port has 16 bits, so 65535 above is the last one taken. In refused rows the host and port
    // only fill the columns; the test returns before comparing them.
    QTest::newRow("port too high") << "127.0.0.1:65536" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("no host") << ":8787" << false << "" << 0;
    QTest::newRow("a name other than localhost") << "tesmo.example:8787" << false << "" << 0;
    QTest::newRow("negative port") << "127.0.0.1:-1" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void TestListenAddress::readsHostAndPort()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto address = parseListenAddress(text);
    QCOMPARE(address.has_value(), valid);
    if (!address)
        return;
    // Compared as addresses, not as text.
    QCOMPARE(address->host, QHostAddress(host));
    QCOMPARE(int(address->port), port);
}

QTEST_GUILESS_MAIN(TestListenAddress)
#include "tst_service_listen_address.moc"
