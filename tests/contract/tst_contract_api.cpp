// The client's ApiClient against the real reference service, in this process
// on a loopback port: every operation, token renewal and the event stream.
#include "api/api_client.h"
#include "api/api_exception.h"
#include "api/message_event_stream.h"
#include "authorization/authorization_request.h"
#include "memory_stores.h"
#include "service_fixture.h"
#include "session/session.h"
#include "task_wait.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <exception>

using namespace tesmo;
using namespace tesmo::service;
using namespace tesmo::service::testing;
using tesmo::test::run;

namespace {

// Runs a task to its end on the test's event loop and hands back its result
// or rethrows its exception.
// One device: its own stores, session and client.
struct Device
{
    // The port is read here once, so the fixture must already be listening when a Device is made.
    // Both session and client run on the system's clock: advancing the fixture ages the tokens for
    // the service but tells the device nothing.
    explicit Device(const ServiceFixture &f)
        : session(store, preferences, Clock::system(), Timers::system()),
          client(session, Timers::system(),
                 QUrl(QStringLiteral("http://127.0.0.1:%1").arg(f.port())))
    {}

    // The order of these members matters: they are built from top to bottom, so the stores exist
    // before the session that takes them and the session before the client. They are destroyed in
    // reverse.
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session;
    ApiClient client;
};

// Collects what one event stream delivers.
struct Events
{
    // The handlers capture this, so an Events object has to stay where it was built. They are
    // connected before start(), so nothing the stream emits from then on is missed.
    explicit Events(ApiClient &client) : stream(client.messageEvents())
    {
        QObject::connect(stream.get(), &MessageEventStream::messageEvent,
                         [this](const MessageEvent &e) { received.append(e); });
        // A failure sets both error and ended, while a normal finish sets ended alone. A test
        // tells the two apart by error, which stays null after a quiet end.
        QObject::connect(stream.get(), &MessageEventStream::failed, [this](std::exception_ptr e) {
            error = e;
            ended = true;
        });
        QObject::connect(stream.get(), &MessageEventStream::finished, [this] { ended = true; });
        stream->start();
    }

    // Counts all events since construction, not further ones: after waitFor(1), waitFor(3) waits
    // for two more. It runs the event loop meanwhile and gives false after ten seconds.
    bool waitFor(int count)
    {
        return QTest::qWaitFor([&] { return received.size() >= count; }, 10000);
    }

    std::unique_ptr<MessageEventStream> stream;
    QList<MessageEvent> received;
    std::exception_ptr error;
    bool ended = false;
};

// Turns the outcome of a call into one number to compare: 0 when it returns normally, the status
// of an ApiException, or -1 when that exception carries none. Other exceptions pass through. The
// call has to run its task to the end, or there is no exception to catch here.
int statusOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ApiException &e) {
        return e.statusCode().value_or(-1);
    }
    return 0;
}

// Both arguments go into the link as they are, so they must already be fit for a query; extra
// brings its own leading "&". The state "s1" and the fixed challenge are what
// authorizationOperations relies on later, when it checks the returned state and sends the
// matching verifier.
AuthorizationRequest request(const QString &clientId, const QString &extra = {})
{
    // RFC 7636 appendix B challenge.
    // Concatenated, not arg(): the link's own escapes look like place markers.
    const QUrl link(
        QStringLiteral("tesmo://authorize?client_id=") + clientId +
        QStringLiteral("&redirect_uri=clientapp%3A%2F%2Fcb"
                       "&state=s1&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                       "&code_challenge_method=S256") +
        extra);
    const auto parsed = AuthorizationRequest::tryParse(link);
    // qFatal ends the whole test program. QFAIL would not do here, since it returns without a
    // value.
    if (!parsed)
        qFatal("test link does not parse");
    return *parsed;
}

} // namespace

// Qt Test runs the private slots as tests; signUp and accountOf stand in the plain private section
// so that they are not run as such. Each test declares its ServiceFixture before its devices, so
// the service outlives the clients that talk to it.
class ContractApiTest : public QObject
{
    Q_OBJECT

private:
    // Registers a new account and leaves the device signed in to it. Tests that sign in on a
    // second device depend on the password set here. A failed check returns from this helper only,
    // not from the test that called it.
    void signUp(Device &device, const QString &email)
    {
        run(device.client.login(email, QStringLiteral("password-1"), QStringLiteral("测试"),
                                ApiClient::Login::Register));
        QVERIFY(device.session.isSignedIn());
    }

    // Asks the service every time, so the device must be signed in. Being an authenticated
    // request, it also renews an expired access token as a side effect, which matters for where a
    // test calls it.
    QString accountOf(Device &device) { return run(device.client.me()).account(); }

private Q_SLOTS:
    void signInAndMe()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("ann@example.org"));
        const QJsonObject me = run(d.client.me()).json();
        QCOMPARE(me.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.org"));
        QCOMPARE(me.value(QStringLiteral("display_name")).toString(), QStringLiteral("测试"));
        QCOMPARE(me.value(QStringLiteral("account")).toString().size(), 10);

        // A second device has empty stores of its own, so its session can only come from the
        // sign-in below.
        Device other(f);
        const QJsonObject tokens =
            run(other.client.login(QStringLiteral("ann@example.org"), QStringLiteral("password-1"),
                                   std::nullopt, ApiClient::Login::SignIn));
        QVERIFY(tokens.contains(QStringLiteral("access_token")));
        QCOMPARE(other.session.accessToken(),
                 tokens.value(QStringLiteral("access_token")).toString());

        // A wrong password is the service's message with its status; nothing is stored.
        Device third(f);
        // Caught here rather than through statusOf because the message is checked as well as the
        // status.
        try {
            run(third.client.login(QStringLiteral("ann@example.org"), QStringLiteral("nope-nope"),
                                   std::nullopt, ApiClient::Login::SignIn));
            QFAIL("sign-in with a wrong password succeeded");
        } catch (const ApiException &e) {
            QCOMPARE(e.statusCode(), std::optional<int>(401));
            QVERIFY(!e.message().isEmpty());
            QVERIFY(!e.message().startsWith(QStringLiteral("请求失败")));
        }
        QVERIFY(!third.session.isSignedIn());

        // Registration with a taken address: 409 with the service's message.
        QCOMPARE(statusOf([&] {
                     // The address differs from the registered one only in case, so the expected
                     // 409 also shows that case does not make it a new address.
                     run(third.client.login(QStringLiteral("ANN@example.org"),
                                            QStringLiteral("password-1"), std::nullopt,
                                            ApiClient::Login::Register));
                 }),
                 409);
    }

    // Advancing the fixture leaves the access token expired but the refresh token still good. The
    // next request has to renew and then be repeated without the caller noticing: accountOf still
    // gets its ten characters, and both tokens have been replaced, not just the access token.
    void expiryRefreshesOnceAndRepeats()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        const auto firstAccess = d.session.accessToken();
        const auto firstRefresh = d.session.refreshToken();
        f.advance(3601);
        QCOMPARE(accountOf(d).size(), 10);
        QVERIFY(d.session.accessToken() != firstAccess);
        QVERIFY(d.session.refreshToken() != firstRefresh);
        QVERIFY(d.session.isSignedIn());
    }

    void concurrentExpiredRequestsShareOneRefresh()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        f.advance(3601);
        // Made after signUp, so the change caused by signing in is not counted.
        QSignalSpy changes(&d.session, &Session::changed);
        // QCoro tasks start when they are called, so both requests are under way with the expired
        // token before the first co_await. The lambda is kept in a variable because its captures
        // live in the closure, which must outlast the coroutine.
        auto both = [&]() -> QCoro::Task<> {
            auto a = d.client.me();
            auto b = d.client.messages({});
            co_await a;
            co_await b;
        };
        run(both());
        // Two refreshes presenting the same token would have been taken for a
        // replay and ended the session. (A 401 that arrives only after the
        // first refresh has ended starts a second one with the new token, so
        // on a loaded machine the session may change twice.)
        QVERIFY(d.session.isSignedIn());
        QVERIFY(changes.count() >= 1);
        QCOMPARE(run(d.client.me()).account().isEmpty(), false);
    }

    void replayedRefreshTokenSignsOut()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        // Copied before the refresh below, which replaces both tokens in the session.
        const QString staleAccess = *d.session.accessToken();
        const QString staleRefresh = *d.session.refreshToken();
        QVERIFY(run(d.client.refresh()));

        // A copy of the old tokens on another device tries to renew.
        Device copy(f);
        // Puts the old pair straight into the session without a login, so the service sees a
        // refresh token that has already been used.
        run(copy.session.save(staleAccess, staleRefresh));
        // Expires the access tokens of both devices, so each must renew at its next request. The
        // copy has to ask first: its replay is what revokes the family, and before that the device
        // d would simply renew.
        f.advance(3601);
        QCOMPARE(statusOf([&] { run(copy.client.me()); }), 401);
        QVERIFY(!copy.session.isSignedIn());
        // The family is revoked: the legitimate device is signed out at its next renewal.
        QCOMPARE(statusOf([&] { run(d.client.me()); }), 401);
        QVERIFY(!d.session.isSignedIn());
    }

    void logoutRevokesTheRefreshToken()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        // Read before logout, which clears the session. The token is then sent through the fixture
        // instead of the client, so the 401 is the service's own answer to it.
        const QString refresh = *d.session.refreshToken();
        run(d.client.logout());
        QVERIFY(!d.session.isSignedIn());
        const auto r = f.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                              {{QStringLiteral("refresh_token"), refresh}});
        QCOMPARE(r.status, 401);
    }

    void pagingAndFilters()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        const QString account = accountOf(d);
        const auto ci = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("Build Farm"));
        const auto mon = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("监控中心"));
        // 23 messages from one source and one from another make 24: a first page of 20 and a
        // second of 4. The newest comes first, so the warning sent last opens page one and "Build
        // 1" closes page two.
        for (int i = 1; i <= 23; ++i)
            f.notify(ci.sendingKey, account, QStringLiteral("Build %1").arg(i),
                     QStringLiteral("passed"), QStringLiteral("success"));
        f.notify(mon.sendingKey, account, QStringLiteral("磁盘告警"),
                 QStringLiteral("Disk FULL & more"), QStringLiteral("warning"));

        const MessagePage first = run(d.client.messages({}));
        QCOMPARE(first.items.size(), 20);
        QCOMPARE(first.page, 1);
        QCOMPARE(first.total, 24);
        QCOMPARE(first.allTotal, 24);
        QCOMPARE(first.unreadTotal, 24);
        QCOMPARE(first.items.first().title(), QStringLiteral("磁盘告警"));
        const MessagePage second = run(d.client.messages({.page = 2}));
        QCOMPARE(second.page, 2);
        QCOMPARE(second.items.size(), 4);
        QCOMPARE(second.items.last().title(), QStringLiteral("Build 1"));

        // The query is trimmed, ignores case and also searches the body, where "Disk FULL & more"
        // matches. The "&" must reach the service as text and not as a separator of parameters.
        QCOMPARE(run(d.client.messages({.query = QStringLiteral("  disk full & ")})).total, 1);
        // Matches part of the title: Build 2, 20, 21, 22 and 23, which makes five.
        QCOMPARE(run(d.client.messages({.query = QStringLiteral("build 2")})).total, 5);
        // The source filter trims, ignores case and matches part of the name too: " farm " finds
        // all 23 messages of "Build Farm".
        QCOMPARE(run(d.client.messages({.source = QStringLiteral(" farm ")})).total, 23);
        QCOMPARE(run(d.client.messages({.source = QStringLiteral("监控")})).total, 1);
        QCOMPARE(run(d.client.messages({.level = QStringLiteral("warning")})).total, 1);
        QCOMPARE(run(d.client.messages({.level = QStringLiteral("error")})).total, 0);

        const QString id = first.items.first().id();
        run(d.client.markRead(id));
        // The filter narrows total to 23, but allTotal still counts the read message and stays at
        // 24. It drops to 23 only with the deletion below.
        const MessagePage unread = run(d.client.messages({.unreadOnly = true}));
        QCOMPARE(unread.total, 23);
        QCOMPARE(unread.unreadTotal, 23);
        QCOMPARE(unread.allTotal, 24);
        run(d.client.deleteMessage(id));
        QCOMPARE(run(d.client.messages({})).allTotal, 23);
        QCOMPARE(statusOf([&] { run(d.client.deleteMessage(id)); }), 404);
        // An id shaped like a relative path must be treated as an unknown message. The check after
        // it makes sure the session has survived.
        QCOMPARE(statusOf([&] { run(d.client.markRead(QStringLiteral("../../auth/logout"))); }),
                 404);
        QVERIFY(d.session.isSignedIn());
    }

    void readAndDeleteAreSeenLiveOnASecondStream()
    {
        ServiceFixture f;
        Device phone(f);
        signUp(phone, QStringLiteral("a@b"));
        Device desktop(f);
        run(desktop.client.login(QStringLiteral("a@b"), QStringLiteral("password-1"), std::nullopt,
                                 ApiClient::Login::SignIn));
        const QString account = accountOf(phone);
        const auto app = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("Sender"));

        Events mine(desktop.client);
        Events theirs(phone.client);
        // Both streams must be open at the service before anything is sent, since the checks below
        // count on each receiving every event from the first.
        QVERIFY(QTest::qWaitFor([&] { return f.server().events().streamCount() == 2; }));

        const QString id = f.notify(app.sendingKey, account, QStringLiteral("新消息"),
                                    QStringLiteral("正文"), QStringLiteral("error"))
                               .data()
                               .value(QStringLiteral("id"))
                               .toString();
        QVERIFY(mine.waitFor(1));
        QCOMPARE(mine.received.at(0).type, QStringLiteral("message.created"));
        QCOMPARE(mine.received.at(0).data.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(mine.received.at(0).data.value(QStringLiteral("source_name")).toString(),
                 QStringLiteral("Sender"));
        QCOMPARE(mine.received.at(0).data.value(QStringLiteral("level")).toString(),
                 QStringLiteral("error"));

        // Each call is run to its end before the next, which fixes the order of events checked
        // below: created at 0, read at 1, deleted at 2. The phone's own stream gets them as well,
        // although the phone made the changes.
        run(phone.client.markRead(id));
        run(phone.client.deleteMessage(id));
        for (Events *events : {&mine, &theirs}) {
            QVERIFY(events->waitFor(3));
            QCOMPARE(events->received.at(1).type, QStringLiteral("message.read"));
            QVERIFY(!events->received.at(1).data.value(QStringLiteral("read_at")).isNull());
            QCOMPARE(events->received.at(2).type, QStringLiteral("message.deleted"));
            QCOMPARE(events->received.at(2).data.value(QStringLiteral("id")).toString(), id);
            QVERIFY(!events->ended);
        }

        // Signing out of the phone ends only the phone's stream, and quietly.
        run(phone.client.logout());
        QVERIFY(QTest::qWaitFor([&] { return theirs.ended; }, 10000));
        // A null error means the stream finished rather than failed. The desktop has a login of
        // its own, so its stream goes on.
        QVERIFY(!theirs.error);
        QVERIFY(!mine.ended);
    }

    void streamRenewsAnExpiredToken()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        // Has to come before the clock is advanced: afterwards this request would renew the token
        // itself and leave the stream nothing to renew.
        const QString account = accountOf(d);
        const auto app = f.addApplication({QStringLiteral("x://cb")});
        f.advance(3601);
        const auto staleAccess = d.session.accessToken();
        Events events(d.client);
        QVERIFY(QTest::qWaitFor([&] { return f.server().events().streamCount() == 1; }));
        // No other request was made by this client since the token expired, so the new token can
        // only come from opening the stream.
        QVERIFY(d.session.accessToken() != staleAccess);
        f.notify(app.sendingKey, account, QStringLiteral("after renewal"));
        QVERIFY(events.waitFor(1));
        QCOMPARE(events.received.at(0).data.value(QStringLiteral("title")).toString(),
                 QStringLiteral("after renewal"));
    }

    void authorizationOperations()
    {
        ServiceFixture f;
        Device d(f);
        signUp(d, QStringLiteral("a@b"));
        const QString account = accountOf(d);
        const auto app =
            f.addApplication({QStringLiteral("clientapp://cb")}, QStringLiteral("示例应用"));

        const ClientApplication info =
            run(d.client.authorizationApplication(request(app.clientId)));
        QCOMPARE(info.name, QStringLiteral("示例应用"));
        QCOMPARE(statusOf([&] {
                     run(d.client.authorizationApplication(request(QStringLiteral("nobody"))));
                 }),
                 404);

        // The answer is the application's return address with the state and a one-time code in its
        // query; the code is then exchanged as the application itself would do it.
        const QUrl to = run(d.client.authorizeApplication(request(app.clientId)));
        const QUrlQuery query(to);
        QCOMPARE(to.scheme(), QStringLiteral("clientapp"));
        QCOMPARE(query.queryItemValue(QStringLiteral("state")), QStringLiteral("s1"));
        const QString code = query.queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());
        // The form is built by hand, so the code is percent-encoded. The redirect address must be
        // the one in the link, and the verifier is the RFC 7636 counterpart of the challenge in
        // request().
        const QByteArray form =
            "grant_type=authorization_code&code=" + QUrl::toPercentEncoding(code) +
            "&redirect_uri=clientapp%3A%2F%2Fcb&client_id=" + app.clientId.toUtf8() +
            "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
        const auto exchanged = f.send("POST", QStringLiteral("/oauth/v1/token"), form,
                                      {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(exchanged.status, 200);
        QCOMPARE(exchanged.json.value(QStringLiteral("account")).toString(), account);

        // This device never signs in. The quick account calls work from the link and a password
        // alone, and the last check shows that they leave no session behind.
        Device anonymous(f);
        const auto quick =
            request(app.clientId, QStringLiteral("&mode=quick_create&username=quick.one"));
        const QuickAccountResult created =
            run(anonymous.client.quickAccount(quick, QStringLiteral("password-9")));
        QVERIFY(created.created);
        QCOMPARE(created.account.size(), 10);
        QVERIFY(!QUrlQuery(created.redirectTo).queryItemValue(QStringLiteral("code")).isEmpty());
        // The same link and password again find the account instead of making a second one:
        // created is false and the number is the same. With a wrong password the existing name
        // gives 401.
        const QuickAccountResult again =
            run(anonymous.client.quickAccount(quick, QStringLiteral("password-9")));
        QVERIFY(!again.created);
        QCOMPARE(again.account, created.account);
        QCOMPARE(statusOf([&] {
                     run(anonymous.client.quickAccount(quick, QStringLiteral("wrong-pass")));
                 }),
                 401);
        QVERIFY(!anonymous.session.isSignedIn());
    }
};

// Gives the tests a QCoreApplication, whose event loop the network and the waits need, without a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(ContractApiTest)
#include "tst_contract_api.moc"
