// Refresh tokens: rotation, a rotated token presented again, and what the
// database keeps of them.
#include "service_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmo::service;
using namespace tesmo::service::testing;

namespace {

const QString email = QStringLiteral("a@b");
const QString password = QStringLiteral("password-1");

Tokens tokensOf(const HttpResponse &r)
{
    return {r.data().value(QStringLiteral("access_token")).toString(),
            r.data().value(QStringLiteral("refresh_token")).toString(),
            {}};
}

HttpResponse refresh(ServiceFixture &f, const QString &token)
{
    return f.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                  QJsonObject{{QStringLiteral("refresh_token"), token}});
}

// Runs statements on the SQLite file while no service has it open.
bool runSql(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &statement : statements) {
            if (ok && !q.exec(statement)) {
                qWarning() << statement << q.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("by"));
    return ok;
}

} // namespace

class ServiceRefreshTest : public QObject
{
    Q_OBJECT

public:
    enum class Meanwhile
    {
        Nothing,
        NewTokenUsed,
        SignedOut,
    };
    Q_ENUM(Meanwhile)

private Q_SLOTS:
    void rotatedTokenPresentedAgain_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<bool>("samePair");
        const qint64 interval = ServiceServer::refreshReuseInterval.count();
        QTest::newRow("at once") << qint64(0) << Meanwhile::Nothing << true;
        QTest::newRow("just within the interval") << interval - 1 << Meanwhile::Nothing << true;
        QTest::newRow("as the interval ends") << interval << Meanwhile::Nothing << false;
        QTest::newRow("long after") << 10 * interval << Meanwhile::Nothing << false;
        QTest::newRow("after the new token was used")
            << qint64(1) << Meanwhile::NewTokenUsed << false;
        QTest::newRow("after a sign-out") << qint64(1) << Meanwhile::SignedOut << false;
    }

    // The answer to a refresh may be lost after the service rotated the pair.
    // Within the interval the old token gets the same new pair again; after
    // it, or once the new pair is known to have arrived, a replay ends the
    // whole sign-in.
    void rotatedTokenPresentedAgain()
    {
        QFETCH(qint64, after);
        QFETCH(Meanwhile, meanwhile);
        QFETCH(bool, samePair);
        ServiceFixture f;
        const Tokens first = f.registerUser(email, password);
        const auto rotated = refresh(f, first.refresh);
        QCOMPARE(rotated.status, 200);
        const Tokens next = tokensOf(rotated);
        QVERIFY(next.refresh != first.refresh && next.access != first.access);

        f.advance(after);
        Tokens newest = next;
        if (meanwhile == Meanwhile::NewTokenUsed) {
            const auto used = refresh(f, next.refresh);
            QCOMPARE(used.status, 200);
            newest = tokensOf(used);
        } else if (meanwhile == Meanwhile::SignedOut) {
            QCOMPARE(f.json("POST", QStringLiteral("/api/v1/auth/logout"),
                            QJsonObject{{QStringLiteral("refresh_token"), next.refresh}})
                         .status,
                     200);
        }

        const auto again = refresh(f, first.refresh);
        if (samePair) {
            QCOMPARE(again.status, 200);
            QCOMPARE(tokensOf(again).access, next.access);
            QCOMPARE(tokensOf(again).refresh, next.refresh);
            QCOMPARE(again.data().value(QStringLiteral("token_type")).toString(),
                     QStringLiteral("Bearer"));
            QVERIFY(again.data().value(QStringLiteral("expires_in")).toInteger() > 0);
            // As often as the answer is lost.
            QCOMPARE(tokensOf(refresh(f, first.refresh)).refresh, next.refresh);
            QCOMPARE(f.get(QStringLiteral("/api/v1/me"), next.access).status, 200);
            const auto renewed = refresh(f, next.refresh);
            QCOMPARE(renewed.status, 200);
            QCOMPARE(f.get(QStringLiteral("/api/v1/me"), tokensOf(renewed).access).status, 200);
            return;
        }
        QCOMPARE(again.status, 401);
        QVERIFY(!again.errorMessage().isEmpty());
        // The replay ends the rightful holder's tokens too.
        QCOMPARE(refresh(f, newest.refresh).status, 401);
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), newest.access).status, 401);
        // Another sign-in of the same user is a family of its own and lives on.
        const auto other = f.json(
            "POST", QStringLiteral("/api/v1/auth/login"),
            QJsonObject{{QStringLiteral("login"), email}, {QStringLiteral("password"), password}});
        QCOMPARE(other.status, 200);
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), tokensOf(other).access).status, 200);
    }

    // The database alone never gives a token away: neither the tokens in
    // use nor the pair a rotated token may get again.
    void noTokenIsStoredInTheClear()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.db"));
        QStringList issued;
        {
            ServiceFixture f(path);
            const Tokens first = f.registerUser(email, password);
            const Tokens next = tokensOf(refresh(f, first.refresh));
            QVERIFY(!next.refresh.isEmpty());
            issued = {first.access, first.refresh, next.access, next.refresh};
            // Still held for a replay within the interval.
            QCOMPARE(tokensOf(refresh(f, first.refresh)).refresh, next.refresh);
        }
        QByteArray stored;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            stored += file.readAll();
        }
        QVERIFY(!stored.isEmpty());
        for (const QString &token : std::as_const(issued)) {
            QVERIFY(!stored.contains(token.toLatin1()));
            QVERIFY(!stored.contains(QByteArray::fromBase64(
                token.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        }
    }

    // A database the service wrote before it kept rotated pairs: its
    // sign-ins go on, and the new rotations may be presented again.
    void anEarlierDatabaseIsUpgraded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.db"));
        Tokens kept;
        Tokens rotatedBefore;
        {
            ServiceFixture f(path);
            kept = f.registerUser(email, password);
            rotatedBefore = f.registerUser(QStringLiteral("c@d"), password);
            QCOMPARE(refresh(f, rotatedBefore.refresh).status, 200);
        }
        // As the service before this change left it.
        QVERIFY(runSql(path, {QStringLiteral("DROP INDEX refresh_tokens_successors"),
                              QStringLiteral("ALTER TABLE refresh_tokens DROP COLUMN successor"),
                              QStringLiteral("ALTER TABLE refresh_tokens DROP COLUMN rotated_at"),
                              QStringLiteral("PRAGMA user_version = 3")}));

        ServiceFixture f(path);
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), kept.access).status, 200);
        const auto renewed = refresh(f, kept.refresh);
        QCOMPARE(renewed.status, 200);
        QCOMPARE(tokensOf(refresh(f, kept.refresh)).refresh, tokensOf(renewed).refresh);
        // Rotated before: nothing says when, so a replay ends the sign-in as it did.
        QCOMPARE(refresh(f, rotatedBefore.refresh).status, 401);
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), rotatedBefore.access).status, 401);
    }

    // A database whose search keys were case-folded: opened, they follow the
    // client's rule, so "Straße" is no longer found as "STRASSE".
    void searchKeysOfAnEarlierDatabaseAreMadeAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.db"));
        Tokens t;
        {
            ServiceFixture f(path);
            t = f.registerUser(email, password);
            const auto app = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("Straße"));
            QCOMPARE(f.notify(app.sendingKey, t.account, QStringLiteral("Straße"),
                              QStringLiteral("body"), QStringLiteral("info"))
                         .status,
                     201);
        }
        int version = 0;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            version = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("version"));
        // As the service before this change left it.
        QVERIFY(runSql(path, {QStringLiteral("UPDATE messages SET title_fold = 'strasse', "
                                             "body_fold = 'body', source_fold = 'strasse'"),
                              QStringLiteral("PRAGMA user_version = %1").arg(version - 1)}));

        ServiceFixture f(path);
        auto found = [&](const QString &query) {
            const auto r = f.get(QStringLiteral("/api/v1/messages?") + query, t.access);
            return r.json.value(QStringLiteral("data")).toArray().size();
        };
        QCOMPARE(found(QStringLiteral("q=STRASSE")), 0);
        QCOMPARE(found(QStringLiteral("source=STRASSE")), 0);
        QCOMPARE(found(QStringLiteral("q=stra%C3%9Fe")), 1);
        QCOMPARE(found(QStringLiteral("source=STRA%C3%9FE")), 1);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceRefreshTest)
#include "tst_service_refresh.moc"
