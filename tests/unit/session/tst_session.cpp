#include "memory_stores.h"
#include "session.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace tesmo;
using tesmo::test::run;

namespace {

using Items = QMap<QString, QString>;

class FakeClock : public Clock
{
public:
    QDateTime current = QDateTime::currentDateTimeUtc();
    QDateTime now() const override { return current; }
};

QDateTime utc(const QString &text)
{
    QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
    Q_ASSERT(instant.isValid());
    return instant.toUTC();
}

void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

const QString accessKey = QStringLiteral("access_token");
const QString refreshKey = QStringLiteral("refresh_token");
const QString renewedKey = QStringLiteral("session_last_renewed_at");
const QString renewedText = QStringLiteral("2025-03-14T09:26:53.589793Z");

// What the session holds, as one comparable value.
struct Values
{
    std::optional<QString> access;
    std::optional<QString> refresh;
    std::optional<QDateTime> renewed;
    bool operator==(const Values &) const = default;
};

Values valuesOf(const Session &session)
{
    return {session.accessToken(), session.refreshToken(), session.lastRenewedAt()};
}

char *toString(const Values &values)
{
    const auto text = [](const auto &value) -> QString {
        if (!value)
            return QStringLiteral("none");
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QDateTime>)
            return value->toUTC().toString(Qt::ISODateWithMs);
        else
            return *value;
    };
    return qstrdup(qPrintable(text(values.access) + QStringLiteral(", ") + text(values.refresh) +
                              QStringLiteral(", ") + text(values.renewed)));
}

} // namespace

Q_DECLARE_METATYPE(Values)

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

    void renewsByLocalDate_data();
    void renewsByLocalDate();
    void renewsAfterTimeZoneChange();

    void parsesTimestamps_data();
    void parsesTimestamps();

private:
    FakeClock m_clock;
};

void TestSession::initTestCase()
{
    qRegisterMetaType<Values>();
}

void TestSession::init()
{
    setTimeZone("UTC0");
    m_clock.current = utc(QStringLiteral("2025-03-14T12:00:00Z"));
}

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
    QTest::newRow("legacy session moved") << Items() << legacy << legacy << Items()
                                          << Values{"old-a", "old-r", renewed} << true << false;
    QTest::newRow("legacy session without renewal time")
        << Items() << legacyTokens << legacyTokens << Items()
        << Values{"old-a", "old-r", std::nullopt} << true << true;
    QTest::newRow("legacy tokens replace a lone secure access token")
        << Items{{accessKey, "a"}} << legacy << legacy << Items()
        << Values{"old-a", "old-r", renewed} << true << false;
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
    QTest::newRow("secure store with one token, nothing to migrate")
        << Items{{refreshKey, "r"}} << Items{{refreshKey, "old-r"}} << Items{{refreshKey, "r"}}
        << Items{{refreshKey, "old-r"}} << Values{std::nullopt, "r", std::nullopt} << false
        << false;
    QTest::newRow("empty tokens: signed out, no renewal")
        << Items{{accessKey, ""}, {refreshKey, ""}} << Items()
        << Items{{accessKey, ""}, {refreshKey, ""}} << Items() << Values{"", "", std::nullopt}
        << false << false;
    QTest::newRow("empty refresh token") << Items{{accessKey, "a"}, {refreshKey, ""}} << Items()
                                         << Items{{accessKey, "a"}, {refreshKey, ""}} << Items()
                                         << Values{"a", "", std::nullopt} << false << false;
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

    const auto session = run(Session::load(store, preferences, m_clock));
    QCOMPARE(store.items, secureAfter);
    QCOMPARE(preferences.items, preferencesAfter);
    QCOMPARE(valuesOf(*session), values);
    QCOMPARE(session->isSignedIn(), signedIn);
    QCOMPARE(session->needsDailyRenewal(), needsRenewal);
    QVERIFY(preferences.log.filter(QStringLiteral("write")).isEmpty());
}

void TestSession::migratesInOrder()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    preferences.items = {{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, renewedText}};

    run(Session::load(store, preferences, m_clock));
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
    store.failWith = QStringLiteral("keychain locked");
    QVERIFY_THROWS_EXCEPTION(StoreError, run(Session::load(store, preferences, m_clock)));
    // Nothing was moved: the legacy copy is still the only one.
    QCOMPARE(preferences.items.size(), 2);
}

void TestSession::savesThenNotifiesOnce()
{
    setTimeZone("CST-8");
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    preferences.items = {{accessKey, "old-a"}, {refreshKey, "old-r"}, {renewedKey, renewedText}};
    Session session(store, preferences, {}, {}, {}, m_clock);
    // A local-time clock must still give a UTC text.
    m_clock.current = QDateTime(QDate(2025, 3, 14), QTime(17, 26, 53, 589), Qt::LocalTime);

    QList<Values> seen;
    connect(&session, &Session::changed, this, [&] { seen << valuesOf(session); });
    run(session.save(QStringLiteral("a"), QStringLiteral("r")));

    const Values saved{"a", "r", utc(QStringLiteral("2025-03-14T09:26:53.589Z"))};
    QCOMPARE(seen, QList<Values>{saved});
    QCOMPARE(valuesOf(session), saved);
    QCOMPARE(store.items, (Items{{accessKey, "a"},
                                 {refreshKey, "r"},
                                 {renewedKey, QStringLiteral("2025-03-14T09:26:53.589Z")}}));
    QCOMPARE(store.log, QStringList({"write access_token", "write refresh_token",
                                     "write session_last_renewed_at"}));
    QCOMPARE(preferences.log, QStringList({"remove access_token", "remove refresh_token",
                                           "remove session_last_renewed_at"}));
    QVERIFY(preferences.items.isEmpty());
    QVERIFY(session.isSignedIn());
    QVERIFY(!session.needsDailyRenewal());

    // What was written loads back as the same instant.
    const auto loaded = run(Session::load(store, preferences, m_clock));
    QCOMPARE(valuesOf(*loaded), saved);
}

void TestSession::clearsThenNotifiesOnce()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    store.items = {{accessKey, "a"}, {refreshKey, "r"}, {renewedKey, renewedText}};
    preferences.items = {{accessKey, "old-a"}};
    Session session(store, preferences, "a", "r", utc(renewedText), m_clock);

    QList<Values> seen;
    connect(&session, &Session::changed, this, [&] { seen << valuesOf(session); });
    run(session.clear());

    QCOMPARE(seen, QList<Values>{Values()});
    QVERIFY(store.items.isEmpty());
    QVERIFY(preferences.items.isEmpty());
    QCOMPARE(store.log, QStringList({"remove access_token", "remove refresh_token",
                                     "remove session_last_renewed_at"}));
    QCOMPARE(preferences.log, QStringList({"remove access_token", "remove refresh_token",
                                           "remove session_last_renewed_at"}));
    QVERIFY(!session.isSignedIn());
    QVERIFY(!session.needsDailyRenewal());
}

void TestSession::failedChangeLeavesValues_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("secureFails");

    QTest::newRow("save, secure store fails") << true << true;
    QTest::newRow("save, preference store fails after the secure writes") << true << false;
    QTest::newRow("clear, secure store fails") << false << true;
    QTest::newRow("clear, preference store fails after the secure deletes") << false << false;
}

void TestSession::failedChangeLeavesValues()
{
    QFETCH(bool, save);
    QFETCH(bool, secureFails);

    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    (secureFails ? store.failWith : preferences.failWith) = QStringLiteral("disk full");
    const Values before{"a", "r", utc(renewedText)};
    Session session(store, preferences, before.access, before.refresh, before.renewed, m_clock);
    QSignalSpy changed(&session, &Session::changed);

    try {
        run(save ? session.save(QStringLiteral("new-a"), QStringLiteral("new-r"))
                 : session.clear());
        QFAIL("the store error was swallowed");
    } catch (const StoreError &error) {
        QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("disk full"));
    }
    QCOMPARE(valuesOf(session), before);
    QCOMPARE(changed.count(), 0);
}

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
    QTest::newRow("UTC dates equal, local dates not (UTC+8)")
        << QByteArray("CST-8") << "2025-03-14T15:59:00Z"
        << "2025-03-14T16:01:00Z" << true;
    QTest::newRow("UTC dates differ, local dates equal (UTC+8)")
        << QByteArray("CST-8") << "2025-03-13T16:30:00Z"
        << "2025-03-14T15:00:00Z" << false;
    QTest::newRow("UTC dates differ, local dates equal (UTC-5)")
        << QByteArray("EST5") << "2025-03-14T05:00:00Z"
        << "2025-03-15T04:59:00Z" << false;
    QTest::newRow("same day of another month") << QByteArray("UTC0") << "2025-02-14T12:00:00Z"
                                               << "2025-03-14T12:00:00Z" << true;
    QTest::newRow("same day and month of another year")
        << QByteArray("UTC0") << "2024-03-14T12:00:00Z"
        << "2025-03-14T12:00:00Z" << true;
    QTest::newRow("clock set back a day") << QByteArray("UTC0") << "2025-03-14T12:00:00Z"
                                          << "2025-03-13T12:00:00Z" << true;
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
    const Session session(store, preferences, "a", "r", renewed, m_clock);
    QCOMPARE(session.needsDailyRenewal(), needsRenewal);

    const Session signedOut(store, preferences, "a", std::nullopt, renewed, m_clock);
    QVERIFY(!signedOut.needsDailyRenewal());
}

void TestSession::renewsAfterTimeZoneChange()
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    m_clock.current = utc(QStringLiteral("2025-03-14T10:00:00Z"));
    const Session session(store, preferences, "a", "r", utc(QStringLiteral("2025-03-14T01:00:00Z")),
                          m_clock);

    setTimeZone("UTC0");
    QVERIFY(!session.needsDailyRenewal());
    // Travelling west puts the renewal on the previous local day.
    setTimeZone("EST5");
    QVERIFY(session.needsDailyRenewal());
    setTimeZone("UTC0");
    QVERIFY(!session.needsDailyRenewal());
}

void TestSession::parsesTimestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("instant"); // invalid: none

    const auto at = [](const QString &text) { return utc(text); };
    QTest::newRow("six-digit fraction, as older versions wrote")
        << renewedText << at("2025-03-14T09:26:53.589Z");
    QTest::newRow("three-digit fraction")
        << "2025-03-14T09:26:53.589Z" << at("2025-03-14T09:26:53.589Z");
    QTest::newRow("one-digit fraction")
        << "2025-03-14T09:26:53.5Z" << at("2025-03-14T09:26:53.500Z");
    QTest::newRow("nine-digit fraction")
        << "2025-03-14T09:26:53.123456789Z" << at("2025-03-14T09:26:53.123Z");
    QTest::newRow("no fraction") << "2025-03-14T09:26:53Z" << at("2025-03-14T09:26:53Z");
    QTest::newRow("offset") << "2025-03-14T17:26:53.589793+08:00" << at("2025-03-14T09:26:53.589Z");
    QTest::newRow("not a date") << "yesterday" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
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
    if (parsed)
        QCOMPARE(parsed->toMSecsSinceEpoch(), instant.toMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
