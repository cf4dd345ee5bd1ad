// Session::load over the real adapters: the Secret Service of
// scripts/headless-session.sh and QSettings files in a temporary config home.
#include "host/secure_credential_store.h"
#include "host/settings_preference_store.h"
#include "session/session.h"
#include "task_wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmo;
using tesmo::test::run;

namespace {

// The legacy settings file and the keychain use the same three names, so one constant serves to
// look a value up in either place.
const QString accessKey = QStringLiteral("access_token");
const QString refreshKey = QStringLiteral("refresh_token");
const QString renewedKey = QStringLiteral("session_last_renewed_at");

// Each call builds a fresh QSettings on the same file. Values set through it reach the disk at the
// latest when the object is destroyed, so the tests keep it in an inner block that ends before
// they read the file.
QSettings legacySettings()
{
    return QSettings(QStringLiteral("Tesmo"), QStringLiteral("Tesmo"));
}

} // namespace

class TestSessionMigration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void movesLegacySessionIntoKeychain();
    void leavesLegacyCopyWhenKeychainHoldsSession();
    void saveAndClearRemoveLegacyKeys();
    void unwritableSettingsWithNothingToRemove();

private:
    QString confText() const;
    QString keychain(const QString &key);

    // QSettings keeps the folder it resolved from this home, so the directory has to last as long
    // as the test object; it is deleted together with it.
    QTemporaryDir m_home;
    QString m_confPath;
    SecureCredentialStore m_store;
    SettingsPreferenceStore m_preferences;
};

void TestSessionMigration::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so init() and its removals do not run
    // either.
    if (!qEnvironmentVariableIsSet("TESMO_IN_HEADLESS_SESSION"))
        // Never on a real desktop: the test deletes the session's keychain items.
        QSKIP("needs the private session of scripts/headless-session.sh");
    QVERIFY(m_home.isValid());
    // QSettings resolves its folders once, at first use: set them before.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toLocal8Bit());
    m_confPath = m_home.path() + QStringLiteral("/.config/Tesmo/Tesmo.conf");
    // Proves that the redirection took hold before any setting is written. If another folder had
    // been resolved already, the run stops here.
    QCOMPARE(legacySettings().fileName(), m_confPath);
}

void TestSessionMigration::init()
{
    // A missing file is no error here, as the result is ignored. The tests leave items in both
    // places, and this is what keeps one from seeing another's.
    QFile::remove(m_confPath);
    for (const QString &key : {accessKey, refreshKey, renewedKey})
        run(m_store.remove(key));
}

// Reads the raw file, not QSettings, so the tests see what is on the disk. A file that cannot be
// opened gives an empty text, so a check that something is absent also passes when the file is
// gone.
QString TestSessionMigration::confText() const
{
    QFile file(m_confPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString TestSessionMigration::keychain(const QString &key)
{
    return run(m_store.read(key)).value_or(QStringLiteral("<none>"));
}

void TestSessionMigration::movesLegacySessionIntoKeychain()
{
    {
        QSettings legacy = legacySettings();
        legacy.setValue(accessKey, QStringLiteral("legacy-access"));
        legacy.setValue(refreshKey, QStringLiteral("legacy-refresh"));
        legacy.setValue(renewedKey, QStringLiteral("2025-03-14T09:26:53.589793Z"));
        // An unrelated setting, to catch a migration that empties the whole file instead of
        // removing its own keys.
        legacy.setValue(QStringLiteral("window/width"), 900);
    }
    // Without a copy on the disk at the start, the later checks for its absence would prove
    // nothing.
    QVERIFY(confText().contains(QStringLiteral("legacy-refresh")));

    const auto session =
        run(Session::load(m_store, m_preferences, Clock::system(), Timers::system()));
    QVERIFY(session->isSignedIn());
    QCOMPARE(session->accessToken(), QStringLiteral("legacy-access"));
    QCOMPARE(session->refreshToken(), QStringLiteral("legacy-refresh"));
    // QTime holds milliseconds, so the fraction .589793 is expected as 589: cut, not rounded to
    // 590.
    QCOMPARE(session->lastRenewedAt()->toUTC(),
             QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), Qt::UTC));

    QCOMPARE(keychain(accessKey), QStringLiteral("legacy-access"));
    QCOMPARE(keychain(refreshKey), QStringLiteral("legacy-refresh"));
    // The keychain gets the original text with its six digits, not one written anew from the
    // parsed time.
    QCOMPARE(keychain(renewedKey), QStringLiteral("2025-03-14T09:26:53.589793Z"));

    // The tokens are gone from the disk; other settings stay.
    const QString conf = confText();
    QVERIFY2(!conf.contains(QStringLiteral("legacy")), qPrintable(conf));
    QVERIFY2(!conf.contains(renewedKey), qPrintable(conf));
    QCOMPARE(legacySettings().value(QStringLiteral("window/width")).toInt(), 900);

    // A second start finds the session in the keychain alone.
    const auto again =
        run(Session::load(m_store, m_preferences, Clock::system(), Timers::system()));
    QCOMPARE(again->accessToken(), QStringLiteral("legacy-access"));
    QCOMPARE(again->lastRenewedAt(), session->lastRenewedAt());
}

void TestSessionMigration::leavesLegacyCopyWhenKeychainHoldsSession()
{
    // The pair goes in without a renewal time, so below the session asks for its daily renewal and
    // the third key stays absent.
    run(m_store.write(accessKey, QStringLiteral("secure-access")));
    run(m_store.write(refreshKey, QStringLiteral("secure-refresh")));
    {
        QSettings legacy = legacySettings();
        legacy.setValue(accessKey, QStringLiteral("legacy-access"));
        legacy.setValue(refreshKey, QStringLiteral("legacy-refresh"));
    }

    const auto session =
        run(Session::load(m_store, m_preferences, Clock::system(), Timers::system()));
    QCOMPARE(session->accessToken(), QStringLiteral("secure-access"));
    QCOMPARE(session->refreshToken(), QStringLiteral("secure-refresh"));
    QVERIFY(session->needsDailyRenewal());
    QCOMPARE(keychain(accessKey), QStringLiteral("secure-access"));
    QCOMPARE(keychain(renewedKey), QStringLiteral("<none>"));
    QVERIFY(confText().contains(QStringLiteral("legacy-refresh")));
}

void TestSessionMigration::saveAndClearRemoveLegacyKeys()
{
    {
        QSettings legacy = legacySettings();
        // Half a pair: an access token without a refresh token signs nobody in, and load() leaves
        // the file as it is.
        legacy.setValue(accessKey, QStringLiteral("legacy-access"));
    }
    const auto session =
        run(Session::load(m_store, m_preferences, Clock::system(), Timers::system()));
    QVERIFY(!session->isSignedIn());
    QVERIFY(confText().contains(QStringLiteral("legacy-access")));

    run(session->save(QStringLiteral("new-access"), QStringLiteral("new-refresh")));
    QVERIFY(!confText().contains(QStringLiteral("legacy-access")));
    QCOMPARE(keychain(accessKey), QStringLiteral("new-access"));
    QCOMPARE(keychain(refreshKey), QStringLiteral("new-refresh"));
    const QString written = keychain(renewedKey);
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z$)"))
                 .match(written)
                 .hasMatch(),
             qPrintable(written));
    QCOMPARE(Session::parseTimestamp(written), session->lastRenewedAt());

    {
        // Plants a legacy token again, since save() has already removed the first one; clear() is
        // then tested on its own.
        QSettings legacy = legacySettings();
        legacy.setValue(refreshKey, QStringLiteral("legacy-refresh"));
    }
    run(session->clear());
    QVERIFY(!confText().contains(QStringLiteral("legacy-refresh")));
    for (const QString &key : {accessKey, refreshKey, renewedKey})
        QCOMPARE(keychain(key), QStringLiteral("<none>"));
}

// Settings that cannot be written hold no plain-text copy either: the pair
// is saved all the same.
void TestSessionMigration::unwritableSettingsWithNothingToRemove()
{
    // A folder where the file would be: nothing can write it, not even root.
    QVERIFY(QDir().mkpath(m_confPath));
    // QFile::remove() in init() does not delete a folder, so the guard takes it away even when a
    // check returns early.
    const auto cleanup = qScopeGuard([this] { QDir(m_confPath).removeRecursively(); });
    const auto session =
        run(Session::load(m_store, m_preferences, Clock::system(), Timers::system()));
    run(session->save(QStringLiteral("new-access"), QStringLiteral("new-refresh")));
    QVERIFY(!session->hasUnsavedPair());
    QCOMPARE(keychain(refreshKey), QStringLiteral("new-refresh"));
}

QTEST_GUILESS_MAIN(TestSessionMigration)
#include "tst_session_migration.moc"
