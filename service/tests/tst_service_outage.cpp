// The database goes away under the running service and comes back: while it
// is gone every answer says so (503), nothing is decided on what could not be
// read, and afterwards the service works again by itself.
#include "service_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace tesmo::service;
using namespace tesmo::service::testing;

namespace {

const QString unavailable = QStringLiteral("服务暂时不可用，请稍后再试");

bool onPostgres()
{
    return !qEnvironmentVariableIsEmpty("TESMO_TEST_POSTGRES");
}

// PostgreSQL: the test run's server stops and starts again with its data.
// SQLite: the connection closes and the file's folder is moved away, so that
// opening it again fails until the folder is back.
class Outage
{
public:
    explicit Outage(QString sqliteFolder = {}) : m_folder(std::move(sqliteFolder)) {}

    void begin()
    {
        if (onPostgres()) {
            postgres(QStringLiteral("stop-keep"));
            return;
        }
        for (const QString &name : QSqlDatabase::connectionNames())
            if (name.startsWith(QLatin1String("tesmo-store-")))
                QSqlDatabase::database(name, false).close();
        QVERIFY(QDir().rename(m_folder, m_folder + QStringLiteral("-away")));
    }

    void end()
    {
        if (onPostgres()) {
            postgres(QStringLiteral("start-again"));
            return;
        }
        QVERIFY(QDir().rename(m_folder + QStringLiteral("-away"), m_folder));
    }

private:
    static void postgres(const QString &action)
    {
        const QString state = QFileInfo(qEnvironmentVariable("TESMO_TEST_POSTGRES")).absolutePath();
        QProcess script;
        script.start(QStringLiteral(TESMO_POSTGRES_SCRIPT), {action, state});
        QVERIFY(script.waitForFinished(90000));
        QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
    }

    QString m_folder;
};

// Another client of a fixture's PostgreSQL schema: it hears what the
// database relays between instances and can send the same again.
class DatabasePeer
{
public:
    explicit DatabasePeer(const QString &databaseUrl)
    {
        const QUrl url(databaseUrl);
        const QString schema = QUrlQuery(url).queryItemValue(QStringLiteral("schema"));
        m_channel = QStringLiteral("tesmo_events_") + schema;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
        db.setConnectOptions(QStringLiteral("options=-csearch_path=") + schema);
        if (!db.open() || !db.driver()->subscribeToNotification(m_channel))
            return;
        QObject::connect(db.driver(), &QSqlDriver::notification, db.driver(),
                         [this](const QString &, QSqlDriver::NotificationSource,
                                const QVariant &payload) { heard.append(payload.toString()); });
        m_ready = true;
    }

    ~DatabasePeer() { QSqlDatabase::removeDatabase(name); }

    bool isReady() const { return m_ready; }

    bool run(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(QSqlDatabase::database(name));
        // PostgreSQL prepares queries only, not ALTER and the like.
        bool done = false;
        if (values.isEmpty()) {
            done = q.exec(sql);
        } else {
            q.prepare(sql);
            for (const QVariant &value : values)
                q.addBindValue(value);
            done = q.exec();
        }
        if (done)
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }

    bool relayAgain(const QString &payload)
    {
        return run(QStringLiteral("SELECT pg_notify(?, ?)"), {m_channel, payload});
    }

    QStringList heard;

private:
    static inline const QString name = QStringLiteral("outage-test-peer");
    QString m_channel;
    bool m_ready = false;
};

} // namespace

class ServiceOutageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsDuringAnOutage_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("afterwards");
        // Each would be misread without the database: a sign-in as a wrong
        // password, a refresh as a replay that ends the session.
        QTest::newRow("sign-in") << QStringLiteral("sign-in") << 200;
        QTest::newRow("sign-up") << QStringLiteral("sign-up") << 201;
        QTest::newRow("message list") << QStringLiteral("message list") << 200;
        QTest::newRow("refresh") << QStringLiteral("refresh") << 200;
        QTest::newRow("send") << QStringLiteral("send") << 201;
    }

    void requestsDuringAnOutage()
    {
        QFETCH(QString, request);
        QFETCH(int, afterwards);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data"));
        ServiceFixture f(onPostgres() ? testDatabase() : folder + QStringLiteral("/t.db"));
        const Tokens ann = f.registerUser(QStringLiteral("ann@b"));
        const auto app = f.addApplication({QStringLiteral("x://cb")});

        auto perform = [&] {
            if (request == QLatin1String("sign-in"))
                return f.json("POST", QStringLiteral("/api/v1/auth/login"),
                              {{QStringLiteral("login"), QStringLiteral("ann@b")},
                               {QStringLiteral("password"), QStringLiteral("password-1")}});
            if (request == QLatin1String("sign-up"))
                return f.json("POST", QStringLiteral("/api/v1/auth/register"),
                              {{QStringLiteral("email"), QStringLiteral("bob@b")},
                               {QStringLiteral("password"), QStringLiteral("password-2")}});
            if (request == QLatin1String("message list"))
                return f.get(QStringLiteral("/api/v1/messages"), ann.access);
            if (request == QLatin1String("refresh"))
                return f.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                              {{QStringLiteral("refresh_token"), ann.refresh}});
            return f.notify(app.sendingKey, ann.account, QStringLiteral("备份完成"));
        };

        Outage outage(folder);
        outage.begin();
        const HttpResponse during = perform();
        QCOMPARE(during.status, 503);
        QCOMPARE(during.errorMessage(), unavailable);
        // Still down: the answer is the same, not a guess.
        QCOMPARE(perform().status, 503);
        QVERIFY(!f.server().store().database().isAvailable());
        outage.end();

        QTRY_VERIFY_WITH_TIMEOUT(f.server().store().database().isAvailable(), 30000);
        const HttpResponse after = perform();
        QCOMPARE(after.status, afterwards);
        // The device's sign-in survived: its access token still works.
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), ann.access).status, 200);
    }

    void streamsAfterAnOutage_data()
    {
        QTest::addColumn<bool>("sentThroughOther");
        QTest::newRow("sent through the same instance") << false;
        QTest::newRow("sent through another instance") << true;
    }

    void streamsAfterAnOutage()
    {
        if (!onPostgres())
            QSKIP("events travel between instances through PostgreSQL only");
        QFETCH(bool, sentThroughOther);
        const QString database = testDatabase();
        ServiceFixture a(database);
        ServiceFixture b(database);
        ServiceFixture &sender = sentThroughOther ? b : a;
        const Tokens ann = a.registerUser(QStringLiteral("ann@b"));
        const auto app = a.addApplication({QStringLiteral("x://cb")});

        std::unique_ptr<EventReader> before(a.openStream(ann.access));
        QCOMPARE(before->waitForStatus(), 200);
        QTRY_COMPARE(a.server().events().streamCount(), 1);

        Outage outage;
        outage.begin();
        // Nobody asks anything: the instances find out by themselves.
        QTRY_VERIFY_WITH_TIMEOUT(!a.server().store().database().isAvailable() &&
                                     !b.server().store().database().isAvailable(),
                                 20000);
        outage.end();
        QTRY_VERIFY_WITH_TIMEOUT(a.server().store().database().isAvailable() &&
                                     b.server().store().database().isAvailable(),
                                 30000);

        // What was sent in between never reached it: the stream ends, so that
        // the client reloads.
        QVERIFY(before->waitForEnd());

        std::unique_ptr<EventReader> fresh(a.openStream(ann.access));
        QCOMPARE(fresh->waitForStatus(), 200);
        QTRY_COMPARE(a.server().events().streamCount(), 1);
        const auto sent = sender.notify(app.sendingKey, ann.account, QStringLiteral("恢复之后"));
        QCOMPARE(sent.status, 201);
        QVERIFY(fresh->waitForEvents(1));
        QCOMPARE(fresh->events.at(0).type, QStringLiteral("message.created"));
        QCOMPARE(fresh->events.at(0).data, sent.data());
    }

    void aLargeEventThatCannotBeReadEndsItsUsersStreams()
    {
        if (!onPostgres())
            QSKIP("events travel through the database on PostgreSQL only");
        const QString database = testDatabase();
        ServiceFixture f(database);
        const Tokens ann = f.registerUser(QStringLiteral("ann@b"));
        const Tokens bob = f.registerUser(QStringLiteral("bob@b"));
        const auto app = f.addApplication({QStringLiteral("x://cb")});
        std::unique_ptr<EventReader> annOnPhone(f.openStream(ann.access));
        std::unique_ptr<EventReader> annOnDesk(f.openStream(ann.access));
        std::unique_ptr<EventReader> bobs(f.openStream(bob.access));
        for (EventReader *reader : {annOnPhone.get(), annOnDesk.get(), bobs.get()})
            QCOMPARE(reader->waitForStatus(), 200);
        QTRY_COMPARE(f.server().events().streamCount(), 3);

        DatabasePeer peer(database);
        QVERIFY(peer.isReady());
        // Too large to travel itself: the database relays a reference to it.
        const auto large =
            f.notify(app.sendingKey, ann.account, QStringLiteral("长消息"), QString(15000, u'长'));
        QCOMPARE(large.status, 201);
        QVERIFY(annOnPhone->waitForEvents(1));
        QTRY_COMPARE(peer.heard.size(), 1);

        // The same reference again, while reading the message fails but the
        // connection stays: ann's streams end so that her clients reload.
        QVERIFY(peer.run(QStringLiteral("ALTER TABLE messages RENAME TO messages_away")));
        QVERIFY(peer.relayAgain(peer.heard.constFirst()));
        QVERIFY(annOnPhone->waitForEnd());
        QVERIFY(annOnDesk->waitForEnd());
        QTRY_COMPARE(f.server().events().streamCount(), 1);
        QVERIFY(peer.run(QStringLiteral("ALTER TABLE messages_away RENAME TO messages")));

        // Bob's stream was not his to end: it still delivers.
        const auto toBob = f.notify(app.sendingKey, bob.account, QStringLiteral("给 Bob"));
        QCOMPARE(toBob.status, 201);
        QVERIFY(bobs->waitForEvents(1));
        QCOMPARE(bobs->events.constFirst().data, toBob.data());
        QCOMPARE(annOnPhone->events.size(), 1);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceOutageTest)
#include "tst_service_outage.moc"
