// Runs against the real Secret Service of scripts/headless-session.sh (a
// private D-Bus session with an unlocked gnome-keyring).
#include "host/secure_credential_store.h"
#include "memory_stores.h"
#include "session/session.h"
#include "session_keyring.h"
#include "task_wait.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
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
    void keyringWithoutDefaultCollection_data();
    void keyringWithoutDefaultCollection();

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

void TestSecureCredentialStore::keyringWithoutDefaultCollection_data()
{
    QTest::addColumn<bool>("created");

    QTest::newRow("the user gives the new keyring a password") << true;
    QTest::newRow("the user dismisses the prompt") << false;
}

// A desktop whose login manager unlocks no keyring: the Secret Service runs
// with no default collection until something is stored.
void TestSecureCredentialStore::keyringWithoutDefaultCollection()
{
    QFETCH(bool, created);

    keyring::Prompter &prompter = keyring::Prompter::instance();
    QVERIFY2(prompter.started(), "gcr's stand-in prompter (libgcr-base-3) cannot be started");
    QTemporaryDir dataHome;
    QVERIFY(keyring::stopKeyring());
    const auto restore = qScopeGuard([] {
        keyring::stopKeyring();
        QVERIFY(keyring::startKeyring());
    });
    QVERIFY(keyring::startKeyringWithoutDefault(dataHome.path(), prompter));

    SecureCredentialStore store;
    MemoryPreferenceStore preferences;
    auto session = run(Session::load(store, preferences, Clock::system(), Timers::system()));
    QVERIFY(!session->isSignedIn());
    if (created)
        prompter.expectPassword("keyring password");
    else
        prompter.expectDismissal();
    run(session->save(QStringLiteral("access"), QStringLiteral("refresh")));
    QVERIFY(session->isSignedIn());
    QVERIFY(!prompter.expecting());
    QCOMPARE(session->hasUnsavedPair(), !created);

    if (created) {
        // The next start finds the session in the new default collection.
        QVERIFY(keyring::defaultCollection() != u'/');
        SecureCredentialStore restarted;
        const auto loaded =
            run(Session::load(restarted, preferences, Clock::system(), Timers::system()));
        QVERIFY(loaded->isSignedIn());
        QCOMPARE(loaded->refreshToken(), std::optional<QString>(QStringLiteral("refresh")));
    } else {
        // Asked again, the keyring would only prompt again.
        QCOMPARE(keyring::defaultCollection(), QStringLiteral("/"));
        QVERIFY(!run(store.canStore()));
    }
}

QTEST_GUILESS_MAIN(TestSecureCredentialStore)
#include "tst_secure_credential_store.moc"
