// Two instances of the service on one PostgreSQL database, as behind a load
// balancer: a stream held by one sees what goes through the other.
#include "service_fixture.h"

#include <QTest>
#include <QUrlQuery>

using namespace tesmo::service;
using namespace tesmo::service::testing;

// Each test builds fixtures a and b on one database URL, so what b knows of a's users, codes and
// tokens has to come through PostgreSQL.
class ServiceInstancesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so the tests below don't check the
        // variable again.
        if (qEnvironmentVariableIsEmpty("TESMO_TEST_POSTGRES"))
            QSKIP("needs the PostgreSQL server of the test run");
    }

    void streamsFollowTheOtherInstance()
    {
        const QString database = testDatabase();
        ServiceFixture a(database);
        ServiceFixture b(database);
        const Tokens ann = a.registerUser(QStringLiteral("ann@b"));
        // Ann registered through a and signs in through b, which gives her a second session with
        // its own access token. The sign-out below needs both, to tell the ended device from the
        // one that stays.
        const auto login = b.json("POST", QStringLiteral("/api/v1/auth/login"),
                                  {{QStringLiteral("login"), QStringLiteral("ann@b")},
                                   {QStringLiteral("password"), QStringLiteral("password-1")}});
        QCOMPARE(login.status, 200);
        const QString otherDevice = login.data().value(QStringLiteral("access_token")).toString();
        const auto app = b.addApplication({QStringLiteral("x://cb")}, QStringLiteral("Sender"));

        // The first device streams from A and from B; the second from A.
        std::unique_ptr<EventReader> onA(a.openStream(ann.access));
        std::unique_ptr<EventReader> onB(b.openStream(ann.access));
        std::unique_ptr<EventReader> other(a.openStream(otherDevice));
        for (EventReader *reader : {onA.get(), onB.get(), other.get()})
            QCOMPARE(reader->waitForStatus(), 200);
        // Nothing is sent until the streams are counted: onA and other on a, onB on b. The checks
        // by index below need each reader to get the very first message.
        QVERIFY(QTest::qWaitFor([&] {
            return a.server().events().streamCount() == 2 && b.server().events().streamCount() == 1;
        }));

        const auto sent = b.notify(app.sendingKey, ann.account, QStringLiteral("经由 B"));
        QCOMPARE(sent.status, 201);
        // Too large for one notification: it travels by reference.
        const QString longBody(15000, u'长');
        const auto large =
            a.notify(app.sendingKey, ann.account, QStringLiteral("长消息"), longBody);
        QCOMPARE(large.status, 201);
        const QString id = sent.data().value(QStringLiteral("id")).toString();
        // The second device marks the message read through b, yet the first device's streams must
        // hear of it too.
        QCOMPARE(b.json("POST", QStringLiteral("/api/v1/messages/%1/read").arg(id), {}, otherDevice)
                     .status,
                 200);

        // The requests went through b, a and b, each after the answer to the one before. All three
        // readers must keep that order: the short message at 0, the long one at 1, the read mark
        // at 2.
        for (EventReader *reader : {onA.get(), onB.get(), other.get()}) {
            QVERIFY(reader->waitForEvents(3));
            QCOMPARE(reader->events.at(0).type, QStringLiteral("message.created"));
            QCOMPARE(reader->events.at(0).data, sent.data());
            QCOMPARE(reader->events.at(1).data, large.data());
            QCOMPARE(reader->events.at(1).data.value(QStringLiteral("body")).toString(), longBody);
            QCOMPARE(reader->events.at(2).type, QStringLiteral("message.read"));
        }

        // Signing the first device out through B ends its streams on both
        // instances; the second device's stream stays.
        QCOMPARE(b.json("POST", QStringLiteral("/api/v1/auth/logout"),
                        {{QStringLiteral("refresh_token"), ann.refresh}})
                     .status,
                 200);
        QVERIFY(onA->waitForEnd());
        QVERIFY(onB->waitForEnd());
        QVERIFY(QTest::qWaitFor([&] {
            return a.server().events().streamCount() == 1 && b.server().events().streamCount() == 0;
        }));
        // The sign-out ran on b, but a must refuse that session's access token as well, while the
        // same user's other session goes on.
        QCOMPARE(a.get(QStringLiteral("/api/v1/me"), ann.access).status, 401);
        QCOMPARE(a.get(QStringLiteral("/api/v1/me"), otherDevice).status, 200);
    }

    void aCodeIsTakenOnceAcrossInstances()
    {
        const QString database = testDatabase();
        ServiceFixture a(database);
        ServiceFixture b(database);
        const Tokens ann = a.registerUser(QStringLiteral("ann@b"));
        const auto app = a.addApplication({QStringLiteral("x://cb")});
        // With S256 the challenge is the base64url SHA-256 of the code_verifier in the form below,
        // so the two literals can only change together.
        const auto r = a.json("POST", QStringLiteral("/api/v1/oauth/authorize"),
                              {{QStringLiteral("client_id"), app.clientId},
                               {QStringLiteral("redirect_uri"), QStringLiteral("x://cb")},
                               {QStringLiteral("state"), QStringLiteral("s")},
                               {QStringLiteral("code_challenge"),
                                QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")},
                               {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}},
                              ann.access);
        QCOMPARE(r.status, 200);
        const QUrlQuery query(QUrl(r.data().value(QStringLiteral("redirect_to")).toString()));
        const QByteArray form =
            "grant_type=authorization_code&redirect_uri=x%3A%2F%2Fcb&client_id=" +
            app.clientId.toUtf8() +
            "&code=" + query.queryItemValue(QStringLiteral("code"), QUrl::FullyEncoded).toUtf8() +
            "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
        const QList<QPair<QByteArray, QByteArray>> headers{
            {"Content-Type", "application/x-www-form-urlencoded"}};
        // Both instances get the very same form. b accepts the code that a issued, and a must then
        // find it used: 200 first, 400 second.
        QCOMPARE(b.send("POST", QStringLiteral("/oauth/v1/token"), form, headers).status, 200);
        QCOMPARE(a.send("POST", QStringLiteral("/oauth/v1/token"), form, headers).status, 400);
    }

    // A refresh whose answer was lost may be asked again through the other
    // instance: the pair it gave is in the database, not in the process.
    void aLostRefreshAnswerIsGivenAgainByTheOtherInstance()
    {
        const QString database = testDatabase();
        ServiceFixture a(database);
        ServiceFixture b(database);
        const Tokens ann = a.registerUser(QStringLiteral("ann@b"));
        auto refresh = [](ServiceFixture &at, const QString &token) {
            return at.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                           {{QStringLiteral("refresh_token"), token}});
        };
        const auto first = refresh(a, ann.refresh);
        QCOMPARE(first.status, 200);
        // The token was already exchanged on a. Asking b with it must give the same pair, not a
        // new one and not a refusal.
        const auto again = refresh(b, ann.refresh);
        QCOMPARE(again.status, 200);
        for (const QString &token :
             {QStringLiteral("access_token"), QStringLiteral("refresh_token")})
            QCOMPARE(again.data().value(token), first.data().value(token));
        const QString next = first.data().value(QStringLiteral("refresh_token")).toString();
        // The repeated answer must leave the pair usable: its refresh token still works, here on b
        // although a issued it.
        QCOMPARE(refresh(b, next).status, 200);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceInstancesTest)
#include "tst_service_instances.moc"
