/*
 * Checks that a credential store with a time limit turns an unanswered keychain read into a
 * StoreError and passes answers, writes and failures on. PromptingStore holds its reads in a
 * sleeping loop until a test unlocks it, and throwsStoreError() turns the exception into a bool
 * that can be awaited. The limit is 50 ms in both tests.
 */
#include "host/time_limited_credential_store.h"
#include "memory_stores.h"

#include <QCoroTimer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using namespace tesmo;

namespace {

// A keychain that waits on a password prompt nobody answers, until released.
class PromptingStore : public MemoryCredentialStore
{
public:
    bool locked = true;
    int answered = 0;
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        // The sleep gives control back to the event loop between looks, so the time limit can run
        // out while this read is still waiting.
        while (locked) {
            co_await QCoro::sleepFor(5ms);
        }
        // Counted after the loop, so a read still held by the prompt does not show in the number.
        ++answered;
        co_return co_await MemoryCredentialStore::read(key);
    }
};

// QCoro::waitFor never returns when the task throws; catch inside instead.
template <typename T> QCoro::Task<bool> throwsStoreError(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const StoreError &) {
        // Other exception types are not caught here and leave the task as they came.
        co_return true;
    }
    co_return false;
}

} // namespace

class TestTimeLimitedCredentialStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unansweredFirstReadFailsAsStoreError();
    void answersAndFailuresPassThrough();
};

void TestTimeLimitedCredentialStore::unansweredFirstReadFailsAsStoreError()
{
    PromptingStore keychain;
    keychain.items.insert(QStringLiteral("access_token"), QStringLiteral("a"));
    TimeLimitedCredentialStore store(keychain, 50ms);

    QVERIFY(QCoro::waitFor(throwsStoreError(store.read(QStringLiteral("access_token")))));

    // The abandoned read may still finish later; nothing is left waiting on it.
    keychain.locked = false;
    QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("access_token"))),
             std::optional<QString>(QStringLiteral("a")));
    // The abandoned read sees the unlocked flag at its next look, up to about 5 ms later, and
    // counts too: 1 abandoned + 1 answered = 2. The keychain therefore has to outlive the
    // timed-out call.
    QTRY_COMPARE(keychain.answered, 2);
}

void TestTimeLimitedCredentialStore::answersAndFailuresPassThrough()
{
    MemoryCredentialStore keychain;
    TimeLimitedCredentialStore store(keychain, 50ms);
    QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("refresh_token"))), std::nullopt);
    QCoro::waitFor(store.write(QStringLiteral("refresh_token"), QStringLiteral("r")));
    QCOMPARE(keychain.items.value(QStringLiteral("refresh_token")), QStringLiteral("r"));

    // The failure comes from the keychain itself this time, well within the limit, and reaches the
    // caller as the same error type.
    keychain.failWith = QStringLiteral("keyring gone");
    QVERIFY(QCoro::waitFor(throwsStoreError(store.read(QStringLiteral("refresh_token")))));
}

QTEST_GUILESS_MAIN(TestTimeLimitedCredentialStore)
#include "tst_time_limited_credential_store.moc"
