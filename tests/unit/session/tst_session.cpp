/*
 * Exercises Session against in-memory credential and preference stores, a clock the tests set by
 * hand and, in one test, timers fired by hand. Most tests fill the stores, build a Session
 * directly or through Session::load, run an operation to its end, then compare the session's
 * values, the stores' contents and their logs of calls. Session works on the very stores and clock
 * it is given, so tests alter them after construction and declare them first, to outlive it. The
 * time zone and the clock are shared between tests and reset before each one.
 */
#include "manual_timers.h"
#include "memory_stores.h"
#include "session/session.h"
#include "task_wait.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <ctime>

using namespace tesmo;
using tesmo::test::run;

namespace {

using Items = QMap<QString, QString>;

// Time stands still until a test assigns current, so a saved renewal time can be compared exactly
// with the clock. The initial value hardly matters, since init() replaces it before a test body
// runs.
class FakeClock : public Clock
{
public:
    QDateTime current = QDateTime::currentDateTimeUtc();
    QDateTime now() const override { return current; }
};

// Turns the ISO texts of the tests into instants. The texts passed here end in Z, so the result
// does not depend on the zone set by setTimeZone. The assertion stops a mistyped text in builds
// that keep assertions.
QDateTime utc(const QString &text)
{
    QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
    Q_ASSERT(instant.isValid());
    return instant.toUTC();
}

// Changes the zone of the whole process, so it lasts until the next call. The names follow the
// POSIX form, where the sign counts hours west of Greenwich: "CST-8" is UTC+8 and "EST5" is UTC-5,
// without daylight saving.
void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    // The C library may keep the old zone until it is told to read TZ again.
    tzset();
}

// Both stores use the same three keys. The expected logs spell these names out as literals, so
// changing a key here means changing those lists too.
const QString accessKey = QStringLiteral("access_token");
const QString refreshKey = QStringLiteral("refresh_token");
const QString renewedKey = QStringLiteral("session_last_renewed_at");
// Six fraction digits are more than the milliseconds a QDateTime can hold. A text that comes out
// of a store with all six was therefore copied as it stood, not parsed and formatted again.
const QString renewedText = QStringLiteral("2025-03-14T09:26:53.589793Z");

// What the session holds, as one comparable value.
struct Values
{
    // An absent value and an empty string compare as different, which the rows with empty tokens
    // in loadsAndMigrates_data rely on.
    std::optional<QString> access;
    std::optional<QString> refresh;
    std::optional<QDateTime> renewed;
    bool operator==(const Values &) const = default;
};

Values valuesOf(const Session &session)
{
    return {session.accessToken(), session.refreshToken(), session.lastRenewedAt()};
}

// QCOMPARE finds this overload through the argument's type and prints its result when two Values
// differ. QTest frees the text with delete[], so it has to come from qstrdup.
char *toString(const Values &values)
{
    const auto text = [](const auto &value) -> QString {
        if (!value)
            return QStringLiteral("none");
        // The branch is chosen at compile time because the lambda is also instantiated for
        // QString, which has no toUTC().
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QDateTime>)
            return value->toUTC().toString(Qt::ISODateWithMs);
        else
            return *value;
    };
    // qPrintable points into a temporary that dies at the end of this statement, so the text must
    // be copied within it.
    return qstrdup(qPrintable(text(values.access) + QStringLiteral(", ") + text(values.refresh) +
                              QStringLiteral(", ") + text(values.renewed)));
}

// A keychain whose next write waits until the gate opens.
class GatedStore : public MemoryCredentialStore
{
public:
    // Set this before the write that is to be held. It covers one write only; later ones pass
    // straight through unless it is set again.
    bool gated = false;
    QTimer gate;

    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        if (gated) {
            // Cleared before waiting, so the remaining writes of the same save are not held as
            // well.
            gated = false;
            gate.setSingleShot(true);
            // The hour is just longer than any test lasts; what normally ends the wait is open(),
            // which restarts the same timer with no delay.
            gate.start(std::chrono::hours(1));
            co_await gate;
        }
        // The base class logs the write, so a held write is missing from the log until the gate
        // has opened.
        co_await MemoryCredentialStore::write(key, value);
    }
    // The wait ends on a later pass of the event loop, not inside this call. Call it only once a
    // write has reached the gate: a write arriving afterwards would start the timer for an hour
    // again.
    void open() { gate.start(0); }
};

// How the keychain fails to take a new pair.
enum class Refusal
{
    Locked,     // it says it cannot store
    Failing,    // every operation throws
    LegacyLeft, // the keychain takes it, the old plain-text copy stays
};

// Sets the flags without any notice to the session, which meets the failure at its next store
// operation. recover() undoes all three cases.
void refuse(MemoryCredentialStore &store, MemoryPreferenceStore &preferences, Refusal refusal)
{
    switch (refusal) {
    case Refusal::Locked:
        store.writable = false;
        break;
    case Refusal::Failing:
        store.failWith = QStringLiteral("keyring gone");
        break;
    case Refusal::LegacyLeft:
        preferences.failWith = QStringLiteral("disk full");
        break;
    }
}

// Session's operations that wait for the keychain's turn, by name.
QCoro::Task<> startStoreOperation(Session &session, QString operation)
{
    // QCoro tasks start at once, so the chosen operation has already run up to its first real wait
    // when the caller gets the task. The bool from saveRefreshed is dropped to give the three
    // operations one return type; any name other than the first two means clear.
    if (operation == "save")
        co_await session.save(QStringLiteral("a3"), QStringLiteral("r3"));
    else if (operation == "saveRefreshed")
        co_await session.saveRefreshed(QStringLiteral("a3"), QStringLiteral("r3"),
                                       QStringLiteral("r2"));
    else
        co_await session.clear();
}

// Lifts every refusal, whichever was set, but does not tell the session. Tests follow it with
// setWritable(true), or fire the retry timer, to get the waiting pair written.
void recover(MemoryCredentialStore &store, MemoryPreferenceStore &preferences)
{
    store.writable = true;
    store.failWith.reset();
    preferences.failWith.reset();
}

} // namespace

// Lets QTest carry the type in a QVariant, as addColumn and QFETCH do. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(Refusal)

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls these slots by name: initTestCase once at the start, init before each test
    // function and again before each data row, and a slot ending in _data to supply the rows of
    // its namesake. A test that is not declared here as a slot does not run.
    void initTestCase();
    void init();

    void loadsAndMigrates_data();
    void loadsAndMigrates();
    void migratesInOrder();
    void loadPassesStoreErrorsOn();

    void savesThenNotifiesOnce();
    void clearsThenNotifiesOnce();
    void failedChangeLeavesValues_data();
    void failedChangeLeavesValues();
    void unsavedPairIsUsedAndWrittenWhenTheStoreIsBack_data();
    void unsavedPairIsUsedAndWrittenWhenTheStoreIsBack();
    void lastingFailureIsToldOnce_data();
    void lastingFailureIsToldOnce();
    void clearCancelsAnUnsavedPair_data();
    void clearCancelsAnUnsavedPair();
    void signOutWinsOverARefreshQueuedBehindIt();
    void anOperationWaitingForTheStoreEndsWithTheSession_data();
    void anOperationWaitingForTheStoreEndsWithTheSession();

    void renewsByLocalDate_data();
    void renewsByLocalDate();
    void renewsAfterTimeZoneChange();

    void parsesTimestamps_data();
    void parsesTimestamps();

private:
    // Sessions keep using this object after construction, so assigning current moves time for a
    // session that already exists.
    FakeClock m_clock;
};

void TestSession::initTestCase()
{
    qRegisterMetaType<Values>();
}

// Undoes what the previous test or row did to the zone and the clock. Tests that set neither rely
// on this noon in UTC: a renewal at 09:26 on 14 March is from the same day, one on 13 March is due
// again.
void TestSession::init()
{
    setTimeZone("UTC0");
    m_clock.current = utc(QStringLiteral("2025-03-14T12:00:00Z"));
}

// The rows cover which store wins. Legacy values move only when the secure store lacks a full pair
// of tokens and the preferences hold one; otherwise both stores stay untouched, even if that
// leaves the user signed out.
void TestSession::loadsAndMigrates_data()
{
    QTest::addColumn<Items>("secureBefore");
    QTest::addColumn<Items>("preferencesBefore");
    QTest::addColumn<Items>("secureAfter");
    QTest::addColumn<Items>("preferencesAfter");
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("needsRenewal");

    const Items legacy{{accessKey, "old-a"}, {refreshKey, "old-r"}, {renewedKey, renewedText}};
    const Items legacyTokens{{accessKey, "old-a"}, {refreshKey, "old-r"}};
    const Items secure{{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, renewedText}};
    const auto renewed = utc(QStringLiteral("2025-03-14T09:26:53.589Z"));

    QTest::newRow("fresh installation")
        << Items() << Items() << Items() << Items() << Values() << false << false;
    QTest::newRow("signed in") << secure << Items() << secure << Items()
                               << Values{"a", "r", renewed} << true << false;
    // The secure store ends up with the six-digit renewal text itself: migration moves strings and
    // does not rewrite them.
    QTest::newRow("legacy session moved") << Items() << legacy << legacy << Items()
                                          << Values{"old-a", "old-r", renewed} << true << false;
    // A missing renewal time does not stop the move, but the session then counts as due for
    // renewal at once.
    QTest::newRow("legacy session without renewal time")
        << Items() << legacyTokens << legacyTokens << Items()
        << Values{"old-a", "old-r", std::nullopt} << true << true;
    // A lone access token is no session, so the complete legacy pair overwrites it: "a" becomes
    // "old-a".
    QTest::newRow("legacy tokens replace a lone secure access token")
        << Items{{accessKey, "a"}} << legacy << legacy << Items()
        << Values{"old-a", "old-r", renewed} << true << false;
    // The tokens are moved but the renewal time already in the secure store is kept. It falls on
    // 13 March while the clock says 14 March, hence a renewal is due, which the legacy time would
    // have hidden.
    QTest::newRow("secure renewal time wins over the legacy one")
        << Items{{renewedKey, "2025-03-13T08:00:00.000Z"}} << legacy
        << Items{{accessKey, "old-a"},
                 {refreshKey, "old-r"},
                 {renewedKey, "2025-03-13T08:00:00.000Z"}}
        << Items() << Values{"old-a", "old-r", utc(QStringLiteral("2025-03-13T08:00:00Z"))} << true
        << true;
    QTest::newRow("both stores hold a session: no migration")
        << secure << legacy << secure << legacy << Values{"a", "r", renewed} << true << false;
    QTest::newRow("legacy store with one token: no migration")
        << Items() << Items{{accessKey, "old-a"}, {renewedKey, renewedText}} << Items()
        << Items{{accessKey, "old-a"}, {renewedKey, renewedText}} << Values() << false << false;
    // With one token on each side neither store has a pair. The two halves are not combined, and
    // the session shows just what the secure store holds.
    QTest::newRow("secure store with one token, nothing to migrate")
        << Items{{refreshKey, "r"}} << Items{{refreshKey, "old-r"}} << Items{{refreshKey, "r"}}
        << Items{{refreshKey, "old-r"}} << Values{std::nullopt, "r", std::nullopt} << false
        << false;
    // Empty tokens are loaded as empty strings, not as absent values, yet do not count as signed
    // in. Without a sign-in no renewal is due, although there is no renewal time.
    QTest::newRow("empty tokens: signed out, no renewal")
        << Items{{accessKey, ""}, {refreshKey, ""}} << Items()
        << Items{{accessKey, ""}, {refreshKey, ""}} << Items() << Values{"", "", std::nullopt}
        << false << false;
    QTest::newRow("empty refresh token") << Items{{accessKey, "a"}, {refreshKey, ""}} << Items()
                                         << Items{{accessKey, "a"}, {refreshKey, ""}} << Items()
                                         << Values{"a", "", std::nullopt} << false << false;
    // Text that cannot be parsed becomes an absent time in the session, while the stored text is
    // left as it is.
    QTest::newRow("unparsable renewal time: renew at once")
        << Items{{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, "yesterday"}} << Items()
        << Items{{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, "yesterday"}} << Items()
        << Values{"a", "r", std::nullopt} << true << true;
}

void TestSession::loadsAndMigrates()
{
    QFETCH(Items, secureBefore);
    QFETCH(Items, preferencesBefore);
    QFETCH(Items, secureAfter);
    QFETCH(Items, preferencesAfter);
    QFETCH(Values, values);
    QFETCH(bool, signedIn);
    QFETCH(bool, needsRenewal);

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    store.items = secureBefore;
    preferences.items = preferencesBefore;

    const auto session = run(Session::load(store, preferences, m_clock, Timers::system()));
    QCOMPARE(store.items, secureAfter);
    QCOMPARE(preferences.items, preferencesAfter);
    QCOMPARE(valuesOf(*session), values);
    QCOMPARE(session->isSignedIn(), signedIn);
    QCOMPARE(session->needsDailyRenewal(), needsRenewal);
    // Loading may read and remove legacy values but must not put anything into the preference
    // store, whatever the row.
    QVERIFY(preferences.log.filter(QStringLiteral("write")).isEmpty());
}

// Each store keeps its own log, so this pins the order of calls within a store. Three writes and
// three removals show that the renewal time travels with the tokens.
void TestSession::migratesInOrder()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    preferences.items = {{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, renewedText}};

    run(Session::load(store, preferences, m_clock, Timers::system()));
    QCOMPARE(store.log, QStringList({"read access_token", "read refresh_token",
                                     "read session_last_renewed_at", "write access_token",
                                     "write refresh_token", "write session_last_renewed_at"}));
    QCOMPARE(preferences.log,
             QStringList({"read access_token", "read refresh_token", "read session_last_renewed_at",
                          "remove access_token", "remove refresh_token",
                          "remove session_last_renewed_at"}));
}

void TestSession::loadPassesStoreErrorsOn()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    preferences.items = {{accessKey, "a"}, {refreshKey, "r"}};
    // Every operation of the secure store now throws, so the load fails before it has a safe place
    // for the tokens. The error must reach the caller instead of looking like a signed-out user.
    store.failWith = QStringLiteral("keychain locked");
    QVERIFY_THROWS_EXCEPTION(StoreError,
                             run(Session::load(store, preferences, m_clock, Timers::system())));
    // Nothing was moved: the legacy copy is still the only one.
    QCOMPARE(preferences.items.size(), 2);
}

void TestSession::savesThenNotifiesOnce()
{
    // The zone has to be set before the local time below is built: 17:26:53.589 in UTC+8 is
    // 09:26:53.589Z, the text expected in the store.
    setTimeZone("CST-8");
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    preferences.items = {{accessKey, "old-a"}, {refreshKey, "old-r"}, {renewedKey, renewedText}};
    Session session(store, preferences, m_clock, Timers::system());
    // A local-time clock must still give a UTC text.
    m_clock.current = QDateTime(QDate(2025, 3, 14), QTime(17, 26, 53, 589), Qt::LocalTime);

    QList<Values> seen;
    // The values are read inside the slot, so the list shows both how often the signal came and
    // that the session already held the new values when it did.
    connect(&session, &Session::changed, this, [&] { seen << valuesOf(session); });
    run(session.save(QStringLiteral("a"), QStringLiteral("r")));

    const Values saved{"a", "r", utc(QStringLiteral("2025-03-14T09:26:53.589Z"))};
    QCOMPARE(seen, QList<Values>{saved});
    QCOMPARE(valuesOf(session), saved);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    QCOMPARE(store.items, (Items{{accessKey, "a"},
                                 {refreshKey, "r"},
                                 {renewedKey, QStringLiteral("2025-03-14T09:26:53.589Z")}}));
    QCOMPARE(store.log, QStringList({"write access_token", "write refresh_token",
                                     "write session_last_renewed_at"}));
    // A save also removes the plain-text copies, so that old tokens cannot stay behind in the
    // preferences.
    QCOMPARE(preferences.log, QStringList({"remove access_token", "remove refresh_token",
                                           "remove session_last_renewed_at"}));
    QVERIFY(preferences.items.isEmpty());
    QVERIFY(session.isSignedIn());
    QVERIFY(!session.needsDailyRenewal());

    // What was written loads back as the same instant.
    const auto loaded = run(Session::load(store, preferences, m_clock, Timers::system()));
    QCOMPARE(valuesOf(*loaded), saved);
}

void TestSession::clearsThenNotifiesOnce()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    store.items = {{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, renewedText}};
    preferences.items = {{accessKey, "old-a"}};
    // This constructor takes the values directly and reads neither store, so the logs below hold
    // only what clear() did.
    Session session(store, preferences, m_clock, Timers::system(), "a", "r", utc(renewedText));

    QList<Values> seen;
    connect(&session, &Session::changed, this, [&] { seen << valuesOf(session); });
    run(session.clear());

    QCOMPARE(seen, QList<Values>{Values()});
    QVERIFY(store.items.isEmpty());
    QVERIFY(preferences.items.isEmpty());
    QCOMPARE(store.log, QStringList({"remove access_token", "remove refresh_token",
                                     "remove session_last_renewed_at"}));
    // The preferences held one key, yet three removals are expected: clear() does not look first
    // which keys exist.
    QCOMPARE(preferences.log, QStringList({"remove access_token", "remove refresh_token",
                                           "remove session_last_renewed_at"}));
    QVERIFY(!session.isSignedIn());
    QVERIFY(!session.needsDailyRenewal());
}

void TestSession::failedChangeLeavesValues_data()
{
    QTest::addColumn<bool>("secureFails");

    QTest::newRow("clear, secure store fails") << true;
    QTest::newRow("clear, preference store fails after the secure deletes") << false;
}

// clear() changes the session and emits its signal only after both stores have done their part. If
// either fails, the error reaches the caller and the user stays signed in; save() differs, as it
// keeps the new pair in memory and does not throw.
void TestSession::failedChangeLeavesValues()
{
    QFETCH(bool, secureFails);

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    (secureFails ? store.failWith : preferences.failWith) = QStringLiteral("disk full");
    const Values before{"a", "r", utc(renewedText)};
    Session session(store, preferences, m_clock, Timers::system(), before.access, before.refresh,
                    before.renewed);
    QSignalSpy changed(&session, &Session::changed);

    try {
        run(session.clear());
        QFAIL("the store error was swallowed");
    } catch (const StoreError &error) {
        QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("disk full"));
    }
    QCOMPARE(valuesOf(session), before);
    QCOMPARE(changed.count(), 0);
}

void TestSession::unsavedPairIsUsedAndWrittenWhenTheStoreIsBack_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("keychain locked") << Refusal::Locked;
    QTest::newRow("keychain failing") << Refusal::Failing;
    QTest::newRow("plain-text copy cannot be removed") << Refusal::LegacyLeft;
}

// Follows one pair from a save that the stores refuse, through a notice that comes too early, to
// the write that succeeds. The session uses the new pair all along, and changed() comes once, at
// the save, not again when the pair reaches the store.
void TestSession::unsavedPairIsUsedAndWrittenWhenTheStoreIsBack()
{
    QFETCH(Refusal, refusal);
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    store.items = {{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, renewedText}};
    preferences.items = {{accessKey, "old-a"}};
    refuse(store, preferences, refusal);
    Session session(store, preferences, m_clock, Timers::system(), "a", "r", utc(renewedText));
    QSignalSpy changed(&session, &Session::changed);

    // The service has rotated the pair: the new one is what counts from now on.
    run(session.save(QStringLiteral("new-a"), QStringLiteral("new-r")));
    const Values saved{"new-a", "new-r", m_clock.current};
    QCOMPARE(valuesOf(session), saved);
    QCOMPARE(changed.count(), 1);
    QVERIFY(session.hasUnsavedPair());
    QVERIFY(!session.needsDailyRenewal());
    // In the LegacyLeft case the keychain did take the new pair. It still counts as unsaved
    // because the plain-text copy could not be removed.
    if (refusal != Refusal::LegacyLeft)
        QCOMPARE(store.items.value(refreshKey), QStringLiteral("r"));

    // Word that it may be back, but still it is not: the pair stays waiting.
    store.setWritable(refusal != Refusal::Locked);
    QVERIFY(session.hasUnsavedPair());

    recover(store, preferences);
    store.setWritable(true);
    // The write runs in the event loop after the notice, so the check has to wait for it.
    QTRY_VERIFY(!session.hasUnsavedPair());
    QCOMPARE(store.items, (Items{{accessKey, "new-a"},
                                 {refreshKey, "new-r"},
                                 {renewedKey, Session::formatTimestamp(m_clock.current)}}));
    // The retry covers the removal of the legacy copy as well as the keychain writes.
    QVERIFY(preferences.items.isEmpty());
    QCOMPARE(valuesOf(session), saved);
    QCOMPARE(changed.count(), 1);

    // Written once: more word from the keychain writes nothing more.
    const qsizetype writes = store.log.filter(QStringLiteral("write")).size();
    store.setWritable(true);
    // Lets queued work run, so that a surplus write would show up in the count.
    QTest::qWait(0);
    QCOMPARE(store.log.filter(QStringLiteral("write")).size(), writes);
}

void TestSession::lastingFailureIsToldOnce_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<bool>("lasts");
    QTest::addColumn<Session::SaveFailure>("failure");

    const struct
    {
        const char *name;
        Refusal refusal;
        Session::SaveFailure failure;
    } kinds[] = {
        {"keychain locked", Refusal::Locked, Session::SaveFailure::Keychain},
        {"keychain write fails", Refusal::Failing, Session::SaveFailure::Keychain},
        {"preference store fails", Refusal::LegacyLeft, Session::SaveFailure::Preferences},
    };
    // Gives two rows per kind: one where the stores recover just in time for the last attempt, one
    // where they do not.
    for (const auto &kind : kinds) {
        QTest::addRow("%s, back by the last retry", kind.name)
            << kind.refusal << false << kind.failure;
        QTest::addRow("%s, lasting", kind.name) << kind.refusal << true << kind.failure;
    }
}

// Counts attempts up to Session::lastingFailureWrites. After that many failures in a row
// saveFailed is emitted once and the timed retries stop; only a successful write makes a later
// failure worth telling again.
void TestSession::lastingFailureIsToldOnce()
{
    QFETCH(Refusal, refusal);
    QFETCH(bool, lasts);
    QFETCH(Session::SaveFailure, failure);
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    ManualTimers timers;
    preferences.items = {{accessKey, "old-a"}};
    refuse(store, preferences, refusal);
    Session session(store, preferences, m_clock, timers, "a", "r", utc(renewedText));
    QSignalSpy failed(&session, &Session::saveFailed);

    run(session.save(QStringLiteral("new-a"), QStringLiteral("new-r")));
    // Written again at each retry while the failure may yet pass.
    for (int write = 1; write < Session::lastingFailureWrites; ++write) {
        QVERIFY(session.hasUnsavedPair());
        QCOMPARE(failed.count(), 0);
        // Recovers just before the final retry, so the last permitted write succeeds and no
        // failure may be reported.
        if (!lasts && write == Session::lastingFailureWrites - 1)
            recover(store, preferences);
        QVERIFY(timers.fire(Session::unsavedRetryDelay));
    }
    QCOMPARE(session.hasUnsavedPair(), lasts);
    // No more timed writes either way: written, or they would fail again.
    QVERIFY(timers.active().isEmpty());
    if (!lasts) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(store.items.value(refreshKey), QStringLiteral("new-r"));
        QVERIFY(preferences.items.isEmpty());
        return;
    }
    QCOMPARE(failed.count(), 1);
    // The argument names the side that failed: Preferences when only the legacy copy could not be
    // removed, Keychain otherwise.
    QCOMPARE(failed.at(0).at(0).value<Session::SaveFailure>(), failure);

    // Word from the keychain and a new pair are tried, and not told again.
    store.setWritable(refusal != Refusal::Locked);
    // A new pair replaces the waiting one but does not begin a new round of timed retries while
    // the same failure goes on.
    run(session.save(QStringLiteral("a3"), QStringLiteral("r3")));
    QVERIFY(session.hasUnsavedPair());
    QCOMPARE(failed.count(), 1);
    QVERIFY(timers.active().isEmpty());

    // Back: its word writes the pair, and a failure that lasts later is
    // told again.
    recover(store, preferences);
    // No timer is active here and recover() has already set the flag itself, so it is this call
    // that starts the write.
    store.setWritable(true);
    QTRY_VERIFY(!session.hasUnsavedPair());
    // What is written is the latest pair; "new-r", which was never saved, is not written after it.
    QCOMPARE(store.items.value(refreshKey), QStringLiteral("r3"));
    refuse(store, preferences, refusal);
    run(session.save(QStringLiteral("a4"), QStringLiteral("r4")));
    // The successful write has reset the count, so the full number of failures is needed again
    // before the second report.
    for (int write = 1; write < Session::lastingFailureWrites; ++write)
        QVERIFY(timers.fire(Session::unsavedRetryDelay));
    QCOMPARE(failed.count(), 2);
}

void TestSession::clearCancelsAnUnsavedPair_data()
{
    QTest::addColumn<bool>("writeUnderWay");
    QTest::newRow("waiting for the keychain") << false;
    // A clear asked while the retried write runs comes after it, so nothing
    // is left behind.
    QTest::newRow("retried write under way") << true;
}

void TestSession::clearCancelsAnUnsavedPair()
{
    QFETCH(bool, writeUnderWay);
    GatedStore store;
    MemoryPreferenceStore preferences;
    store.writable = false;
    Session session(store, preferences, m_clock, Timers::system(), "a", "r", utc(renewedText));
    run(session.save(QStringLiteral("new-a"), QStringLiteral("new-r")));
    QVERIFY(session.hasUnsavedPair());
    // Drops the entries of the refused save, so the counts below start with the retry or the
    // clear.
    store.log.clear();

    QSignalSpy changed(&session, &Session::changed);
    if (writeUnderWay) {
        // The gate has to be armed before the notice, because the notice starts the retried write
        // that it is meant to hold.
        store.gated = true;
        store.setWritable(true);
        QCOMPARE(store.log, QStringList());
        auto clearing = session.clear();
        // Gives the clear a chance to run too early. An empty log afterwards shows that it is
        // waiting behind the held write.
        QTest::qWait(0);
        QCOMPARE(store.log, QStringList());
        store.open();
        run(std::move(clearing));
    } else {
        // Removals succeed before the keychain says it is back.
        store.writable = true;
        run(session.clear());
        store.setWritable(true);
        QTest::qWait(0);
    }

    QCOMPARE(valuesOf(session), Values());
    QVERIFY(!session.hasUnsavedPair());
    QCOMPARE(changed.count(), 1);
    QVERIFY(store.items.isEmpty());
    // A write already under way is completed, one entry per key, and then removed again. A pair
    // that was merely waiting is never written.
    QCOMPARE(store.log.filter(QStringLiteral("write")).size(), writeUnderWay ? 3 : 0);
    QCOMPARE(store.log.filter(QStringLiteral("remove")),
             QStringList({"remove access_token", "remove refresh_token",
                          "remove session_last_renewed_at"}));
    QVERIFY(store.log.last().startsWith(QStringLiteral("remove")));
}

// A refresh answered while a sign-out waits for the keychain: the sign-out
// began first, so the refreshed pair must not sign the user in again.
void TestSession::signOutWinsOverARefreshQueuedBehindIt()
{
    GatedStore store;
    MemoryPreferenceStore preferences;
    Session session(store, preferences, m_clock, Timers::system(), "a", "r", utc(renewedText));
    // A save under way holds the keychain: its first write waits.
    store.gated = true;
    auto saving = session.save(QStringLiteral("a2"), QStringLiteral("r2"));
    // Lets the save reach the gate before the others line up; the order in which the three tasks
    // are started is the order in which they get the keychain.
    QTest::qWait(0);
    auto clearing = session.clear();
    // The refresh that presented r2 is answered now.
    auto refreshed =
        session.saveRefreshed(QStringLiteral("a3"), QStringLiteral("r3"), QStringLiteral("r2"));
    store.open();
    run(std::move(saving));
    run(std::move(clearing));
    // By the time its turn comes, the sign-out has emptied the session, so the presented r2 no
    // longer matches the current refresh token. saveRefreshed then stores nothing and returns
    // false.
    QVERIFY(!run(std::move(refreshed)));
    QCOMPARE(valuesOf(session), Values());
    QVERIFY(store.items.isEmpty());

    // With nothing between, the refreshed pair replaces the one it renewed.
    Session signedIn(store, preferences, m_clock, Timers::system(), "a", "r", utc(renewedText));
    QVERIFY(run(
        signedIn.saveRefreshed(QStringLiteral("a4"), QStringLiteral("r4"), QStringLiteral("r"))));
    QCOMPARE(signedIn.refreshToken(), std::optional<QString>(QStringLiteral("r4")));
}

void TestSession::anOperationWaitingForTheStoreEndsWithTheSession_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("save") << "save";
    QTest::newRow("refreshed pair") << "saveRefreshed";
    QTest::newRow("clear") << "clear";
}

// The program ending while the keychain is slow: what waits for its turn
// ends instead of staying suspended.
void TestSession::anOperationWaitingForTheStoreEndsWithTheSession()
{
    QFETCH(QString, operation);
    GatedStore store;
    MemoryPreferenceStore preferences;
    // Held by pointer so that the test can destroy the session while its operations are still
    // suspended. The store must live on, because the held write belongs to it.
    auto session = std::make_unique<Session>(store, preferences, m_clock, Timers::system(), "a",
                                             "r", utc(renewedText));
    store.gated = true;
    auto saving = session->save(QStringLiteral("a2"), QStringLiteral("r2"));
    QTest::qWait(0);
    QCoro::Task<> waiting = startStoreOperation(*session, operation);
    // Confirms that the operation is really queued; otherwise its end after the reset would prove
    // nothing.
    QVERIFY(!waiting.isReady());
    session.reset();
    QTRY_VERIFY(waiting.isReady());
    // The save is still suspended inside the store, and run() below would wait for the gate's full
    // hour without this.
    store.open();
    run(std::move(saving));
    // The write under way stops with the session; what waited never began.
    QCOMPARE(store.log, QStringList{"write access_token"});
}

// A renewal is due when the local calendar date differs from that of the last one, however little
// or much time lies between: one minute can be enough, and almost 24 hours can be too little.
void TestSession::renewsByLocalDate_data()
{
    QTest::addColumn<QByteArray>("timeZone");
    QTest::addColumn<QString>("renewedAt");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("needsRenewal");

    QTest::newRow("stored 23:59, one minute later") << QByteArray("UTC0") << "2025-03-14T23:59:00Z"
                                                    << "2025-03-15T00:00:00Z" << true;
    QTest::newRow("stored 00:01, at 23:59") << QByteArray("UTC0") << "2025-03-14T00:01:00Z"
                                            << "2025-03-14T23:59:59Z" << false;
    // In UTC+8 these are 23:59 on 14 March and 00:01 on 15 March.
    QTest::newRow("UTC dates equal, local dates not (UTC+8)")
        << QByteArray("CST-8") << "2025-03-14T15:59:00Z"
        << "2025-03-14T16:01:00Z" << true;
    // In UTC+8 these are 00:30 and 23:00, both on 14 March.
    QTest::newRow("UTC dates differ, local dates equal (UTC+8)")
        << QByteArray("CST-8") << "2025-03-13T16:30:00Z"
        << "2025-03-14T15:00:00Z" << false;
    // In UTC-5 these are 00:00 and 23:59, both on 14 March.
    QTest::newRow("UTC dates differ, local dates equal (UTC-5)")
        << QByteArray("EST5") << "2025-03-14T05:00:00Z"
        << "2025-03-15T04:59:00Z" << false;
    QTest::newRow("same day of another month") << QByteArray("UTC0") << "2025-02-14T12:00:00Z"
                                               << "2025-03-14T12:00:00Z" << true;
    QTest::newRow("same day and month of another year")
        << QByteArray("UTC0") << "2024-03-14T12:00:00Z"
        << "2025-03-14T12:00:00Z" << true;
    // An earlier date counts as different too, so a comparison for "later than" would fail this
    // row.
    QTest::newRow("clock set back a day") << QByteArray("UTC0") << "2025-03-14T12:00:00Z"
                                          << "2025-03-13T12:00:00Z" << true;
    // The empty text becomes an absent time in the test body, not an invalid QDateTime.
    QTest::newRow("never renewed")
        << QByteArray("UTC0") << QString() << "2025-03-14T12:00:00Z" << true;
}

void TestSession::renewsByLocalDate()
{
    QFETCH(QByteArray, timeZone);
    QFETCH(QString, renewedAt);
    QFETCH(QString, now);
    QFETCH(bool, needsRenewal);

    setTimeZone(timeZone.constData());
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    m_clock.current = utc(now);
    std::optional<QDateTime> renewed;
    if (!renewedAt.isEmpty())
        renewed = utc(renewedAt);
    const Session session(store, preferences, m_clock, Timers::system(), "a", "r", renewed);
    QCOMPARE(session.needsDailyRenewal(), needsRenewal);

    // Without a refresh token there is no session to renew, so the answer is no in every row,
    // whatever the dates are.
    const Session signedOut(store, preferences, m_clock, Timers::system(), "a", std::nullopt,
                            renewed);
    QVERIFY(!signedOut.needsDailyRenewal());
}

// The stored instant stays the same while the zone changes, so the local date must be worked out
// at each call and not kept from construction.
void TestSession::renewsAfterTimeZoneChange()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    m_clock.current = utc(QStringLiteral("2025-03-14T10:00:00Z"));
    const Session session(store, preferences, m_clock, Timers::system(), "a", "r",
                          utc(QStringLiteral("2025-03-14T01:00:00Z")));

    setTimeZone("UTC0");
    QVERIFY(!session.needsDailyRenewal());
    // Travelling west puts the renewal on the previous local day.
    setTimeZone("EST5");
    // In UTC-5 the renewal at 01:00Z falls at 20:00 on 13 March and the present, 10:00Z, at 05:00
    // on 14 March.
    QVERIFY(session.needsDailyRenewal());
    setTimeZone("UTC0");
    QVERIFY(!session.needsDailyRenewal());
}

// Accepted texts may have any of the tested fraction lengths and an offset. Extra digits are cut
// off, not rounded: .589793 gives 589 milliseconds, where rounding would give 590.
void TestSession::parsesTimestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("instant"); // invalid: none

    const auto at = [](const QString &text) { return utc(text); };
    QTest::newRow("six-digit fraction, as older versions wrote")
        << renewedText << at("2025-03-14T09:26:53.589Z");
    QTest::newRow("three-digit fraction")
        << "2025-03-14T09:26:53.589Z" << at("2025-03-14T09:26:53.589Z");
    // The digits are a decimal fraction, so .5 means 500 milliseconds, not 5.
    QTest::newRow("one-digit fraction")
        << "2025-03-14T09:26:53.5Z" << at("2025-03-14T09:26:53.500Z");
    QTest::newRow("nine-digit fraction")
        << "2025-03-14T09:26:53.123456789Z" << at("2025-03-14T09:26:53.123Z");
    QTest::newRow("no fraction") << "2025-03-14T09:26:53Z" << at("2025-03-14T09:26:53Z");
    // 17:26:53 at +08:00 is 09:26:53Z.
    QTest::newRow("offset") << "2025-03-14T17:26:53.589793+08:00" << at("2025-03-14T09:26:53.589Z");
    QTest::newRow("not a date") << "yesterday" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
    // A date that does not exist is refused, not carried over into March.
    QTest::newRow("impossible day") << "2025-02-30T09:26:53.589Z" << QDateTime();
    QTest::newRow("impossible hour") << "2025-03-14T25:26:53Z" << QDateTime();
    QTest::newRow("fraction without digits") << "2025-03-14T09:26:53.Z" << QDateTime();
    QTest::newRow("trailing text") << "2025-03-14T09:26:53Zjunk" << QDateTime();
}

void TestSession::parsesTimestamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, instant);

    const auto parsed = Session::parseTimestamp(text);
    QCOMPARE(parsed.has_value(), instant.isValid());
    // Comparing milliseconds since the epoch checks the instant alone, whether the parser returns
    // it in UTC or with an offset. Rows without a valid instant end with the check above.
    if (parsed)
        QCOMPARE(parsed->toMSecsSinceEpoch(), instant.toMSecsSinceEpoch());
}

// Supplies a core application without a GUI, whose event loop the coroutines and timers need. The
// generated file included below belongs here because the Q_OBJECT class is defined in a source
// file, not in a header.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
