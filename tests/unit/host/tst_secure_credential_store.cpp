// Runs against the real Secret Service of scripts/headless-session.sh (a
// private D-Bus session with an unlocked gnome-keyring).
#include "host/secure_credential_store.h"
#include "session_keyring.h"
#include "task_wait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace tesmo;
using tesmo::test::run;
namespace keyring = tesmo::test::keyring;

namespace {

const QString key = QStringLiteral("tst_secure_credential_store");

} // namespace

class TestSecureCredentialStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void keepsKeysApart();
    void storesUnderTheTesmoService();
    void failsWithoutSecretService();
    void failsOnABusWithoutSecretService();
    void lockedKeyringIsNoEmptyOne();
    void restartedKeyringIsReachedAgain();

private:
    void runInChild(const char *testCase, const QString &busAddress);
    void readMustNotPassForEmpty(SecureCredentialStore &store);

    bool m_child = qEnvironmentVariableIsSet("TESMO_TEST_NO_SECRET_SERVICE");
};

void TestSecureCredentialStore::initTestCase()
{
    if (!m_child && !qEnvironmentVariableIsSet("TESMO_IN_HEADLESS_SESSION"))
        // Never on a real desktop: the test writes to the keychain.
        QSKIP("needs the private session of scripts/headless-session.sh");
}

void TestSecureCredentialStore::init()
{
    if (!m_child)
        run(SecureCredentialStore().remove(key));
}

void TestSecureCredentialStore::roundTrip_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl");
    QTest::newRow("non-ASCII") << QStringLiteral("令牌 \U0001F511 ünïcödé");
    QTest::newRow("long") << QString(16 * 1024, QLatin1Char('t'));
    QTest::newRow("empty") << QStringLiteral("");
}

void TestSecureCredentialStore::roundTrip()
{
    QFETCH(QString, value);

    SecureCredentialStore store;
    QCOMPARE(run(store.read(key)), std::nullopt);

    run(store.write(key, QStringLiteral("first")));
    run(store.write(key, value));
    // A new store object reads what another one wrote: nothing is cached.
    QCOMPARE(run(SecureCredentialStore().read(key)), std::optional<QString>(value));

    run(store.remove(key));
    QCOMPARE(run(store.read(key)), std::nullopt);
    // Deleting an absent item is no failure.
    run(store.remove(key));
}

void TestSecureCredentialStore::keepsKeysApart()
{
    SecureCredentialStore store;
    const QString other = key + QStringLiteral("_other");
    run(store.write(key, QStringLiteral("one")));
    run(store.write(other, QStringLiteral("two")));
    run(store.remove(other));
    QCOMPARE(run(store.read(key)), std::optional<QString>(QStringLiteral("one")));
    QCOMPARE(run(store.read(other)), std::nullopt);
}

void TestSecureCredentialStore::storesUnderTheTesmoService()
{
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (secretTool.isEmpty())
        QSKIP("secret-tool (libsecret-tools) is not installed");

    run(SecureCredentialStore().write(key, QStringLiteral("seen from outside")));
    QProcess lookup;
    lookup.start(secretTool, {QStringLiteral("lookup"), QStringLiteral("server"),
                              QStringLiteral("Tesmo"), QStringLiteral("user"), key});
    QVERIFY(lookup.waitForFinished());
    QCOMPARE(lookup.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(),
             QStringLiteral("seen from outside"));
}

// The bus connection is made once per process, so these cases run in a child
// (this program, with the case's name) on the bus the case needs.
void TestSecureCredentialStore::runInChild(const char *testCase, const QString &busAddress)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESMO_TEST_NO_SECRET_SERVICE"), QStringLiteral("1"));
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments{QString::fromLatin1(testCase)};
    if (busAddress.isEmpty()) {
        // A fresh bus that works but offers no keychain service.
        arguments = QStringList{QStringLiteral("--config-file=" TESMO_TEST_BUS_CONFIG),
                                QStringLiteral("--"), program} +
                    arguments;
        program = QStringLiteral("dbus-run-session");
    } else {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(program, arguments);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestSecureCredentialStore::readMustNotPassForEmpty(SecureCredentialStore &store)
{
    // A missing service or a locked keyring must not pass for "nothing stored".
    try {
        run(store.read(key));
        QFAIL("a read that could not see the keychain passed for an empty one");
    } catch (const StoreError &) {
    }
}

void TestSecureCredentialStore::failsWithoutSecretService()
{
    if (!m_child)
        return runInChild("failsWithoutSecretService",
                          QStringLiteral("unix:path=/nonexistent/tesmo-test-bus"));

    SecureCredentialStore store;
    try {
        run(store.write(key, QStringLiteral("nowhere to go")));
        QFAIL("a write without a Secret Service passed for stored");
    } catch (const StoreError &error) {
        QVERIFY(!QString::fromUtf8(error.what()).isEmpty());
    }
    readMustNotPassForEmpty(store);
}

void TestSecureCredentialStore::failsOnABusWithoutSecretService()
{
    if (!m_child)
        return runInChild("failsOnABusWithoutSecretService", QString());

    SecureCredentialStore store;
    readMustNotPassForEmpty(store);
}

void TestSecureCredentialStore::lockedKeyringIsNoEmptyOne()
{
    SecureCredentialStore store;
    run(store.write(key, QStringLiteral("kept")));
    QVERIFY(keyring::lockKeyring());
    // Neither "nothing stored" nor "deleted" while the items are out of sight.
    readMustNotPassForEmpty(store);
    try {
        run(store.remove(key));
        QFAIL("a delete in a locked keyring passed for done");
    } catch (const StoreError &) {
    }
    QVERIFY(keyring::unlockKeyring());
    QCOMPARE(run(store.read(key)), std::optional<QString>(QStringLiteral("kept")));
}

void TestSecureCredentialStore::restartedKeyringIsReachedAgain()
{
    SecureCredentialStore store;
    run(store.write(key, QStringLiteral("on disk")));
    QVERIFY(keyring::stopKeyring());
    readMustNotPassForEmpty(store);
    QVERIFY(keyring::startKeyring());
    QCOMPARE(run(store.read(key)), std::optional<QString>(QStringLiteral("on disk")));
    run(store.write(key, QStringLiteral("after the restart")));
    QCOMPARE(run(SecureCredentialStore().read(key)),
             std::optional<QString>(QStringLiteral("after the restart")));
}

QTEST_GUILESS_MAIN(TestSecureCredentialStore)
#include "tst_secure_credential_store.moc"
