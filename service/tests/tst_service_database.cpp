// Transactions on a real database: what each way of ending one leaves behind,
// as another connection sees it.
#include "base/secrets.h"
#include "service_fixture.h"
#include "storage/database.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <iterator>

using namespace tesmo::service;

namespace {

// A type of its own, unrelated to the database, so the test can tell an exception thrown by the
// work from a StoreUnavailable.
struct Thrown
{};

void addUser(Database &db, const char *account)
{
    QSqlQuery q = db.prepare(QStringLiteral(
        "INSERT INTO users (account, password_hash, created_at) VALUES (?, 'hash', 'then')"));
    q.addBindValue(QString::fromLatin1(account));
    db.run(q);
}

// Sorted by account, so the result can be compared as a list regardless of insertion order.
QStringList accounts(Database &db)
{
    QSqlQuery q = db.prepare(QStringLiteral("SELECT account FROM users ORDER BY account"));
    db.run(q);
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

struct Case
{
    const char *name;
    std::function<void(Database &)> work;
    const char *outcome; // "returns", "unavailable" or "thrown"
    // Separated by spaces: "a b c" stands for three accounts, an empty string for none.
    const char *kept;    // the accounts committed, besides the one added afterwards
};

using Transaction = Database::Transaction;

const Case cases[] = {
    {"committed",
     [](Database &db) {
         Transaction t(db);
         addUser(db, "a");
         t.commit();
     },
     "returns", "a"},
    {"left by a throw",
     [](Database &db) {
         Transaction t(db);
         addUser(db, "a");
         // Unwinding destroys the transaction before any commit, which must discard the row while
         // the exception passes through unchanged.
         throw Thrown();
     },
     "thrown", ""},
    {"left by a return",
     [](Database &db) {
         Transaction t(db);
         addUser(db, "a");
     },
     "returns", ""},
    {"joined, then committed by the outer one",
     [](Database &db) {
         Transaction outer(db);
         addUser(db, "a");
         {
             Transaction inner(db);
             addUser(db, "b");
             // An inner commit settles nothing alone. Here the outer commit keeps a, b and c
             // together; in the next case the outer one is left uncommitted and b is lost with a.
             inner.commit();
         }
         addUser(db, "c");
         outer.commit();
     },
     "returns", "a b c"},
    {"joined and committed, the outer one not",
     [](Database &db) {
         Transaction outer(db);
         addUser(db, "a");
         Transaction inner(db);
         addUser(db, "b");
         inner.commit();
     },
     "returns", ""},
    {"joined and left, the outer one committed",
     [](Database &db) {
         Transaction outer(db);
         addUser(db, "a");
         {
             Transaction inner(db);
             addUser(db, "b");
         }
         // The inner transaction was left without a commit, which dooms the whole. This commit
         // must report StoreUnavailable rather than keep a without b.
         outer.commit();
     },
     "unavailable", ""},
    {"ended by a failed statement",
     [](Database &db) {
         Transaction t(db);
         addUser(db, "a");
         // The repeated account makes the statement fail, and the first, successful insert must go
         // with it.
         addUser(db, "a");
         t.commit();
     },
     "unavailable", ""},
    {"ended by a failed statement, then committed over a later one",
     [](Database &db) {
         Transaction first(db);
         addUser(db, "a");
         try {
             addUser(db, "a");
         } catch (const StoreUnavailable &) {
         }
         Transaction second(db);
         addUser(db, "b");
         // The failed statement already ended `first`, although the object is still alive. Its
         // commit must not be taken as one for `second`, so b may not be kept either.
         first.commit();
         second.commit();
     },
     "unavailable", ""},
};

} // namespace

class ServiceDatabaseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first row and skips the rows if it fails.
    void initTestCase() { QVERIFY(secrets::initialize()); }

    void transactions_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(cases)); ++i)
            QTest::newRow(cases[i].name) << i;
    }

    void transactions()
    {
        QFETCH(int, index);
        const Case &c = cases[index];
        QTemporaryDir dir;
        QString path = testing::testDatabase();
        // Each connection to an in-memory SQLite database gets its own, so `other` would never see
        // what `db` wrote. A file in the temporary directory lets both share one.
        if (path == QLatin1String(":memory:"))
            path = dir.filePath(QStringLiteral("t.db"));
        Database db;
        Database other;
        QString error;
        QVERIFY2(db.open(path, &error), qPrintable(error));
        QVERIFY2(other.open(path, &error), qPrintable(error));

        // Held as QByteArray so that the comparison is between texts, not pointers. It stays
        // "returns" if nothing is thrown.
        QByteArray outcome = "returns";
        try {
            c.work(db);
        } catch (const StoreUnavailable &) {
            outcome = "unavailable";
        } catch (const Thrown &) {
            outcome = "thrown";
        }
        QCOMPARE(outcome, QByteArray(c.outcome));
        // Written outside any transaction: seen at once unless one was left open.
        addUser(db, "z");
        QStringList kept = QString::fromLatin1(c.kept).split(u' ', Qt::SkipEmptyParts);
        // "z" sorts after the accounts used in the cases, so appending it matches the sorted
        // query. For "a b c" the expected list is a, b, c, z.
        kept << QStringLiteral("z");
        QCOMPARE(accounts(other), kept);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceDatabaseTest)
#include "tst_service_database.moc"
