/*
 * Runs the sign-in page controller against a loopback HTTP server: a mode and texts go in,
 * requestSubmit() starts a call through a real ApiClient, and the tests look at the request that
 * arrived, the signals, the field errors and the session. Fixture builds that whole chain. Routes
 * are set before the submit that needs them. An immediate answer lets submit() run until the page
 * is idle, while a held one keeps the page busy until the test responds, which leaves time for
 * checks in mid-call.
 */
#include "api/api_client.h"
#include "memory_stores.h"
#include "session/session.h"
#include "signin/sign_in_page_controller.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <exception>
#include <memory>

using namespace tesmo;
using tesmo::test::Answer;
using tesmo::test::failureOf;
using tesmo::test::TestHttpServer;

namespace {

// The success answer of both routes. validation() looks for access-1 in the session afterwards, so
// the two change together.
const QByteArray tokens = R"({"data":{"access_token":"access-1","refresh_token":"refresh-1"}})";

// A page over a real ApiClient that talks to a loopback server.
struct Fixture
{
    // The order of these members matters: session is built from the two stores, client from
    // session and the server's address, page from client. Destruction runs the other way, so page
    // goes before client, and client before server and session.
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session{store, preferences, Clock::system(), Timers::system()};
    TestHttpServer server;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<SignInPageController> page;
    int cancelled = 0;

    explicit Fixture(SignInPageController::Authorization authorization =
                         SignInPageController::Authorization::None)
    {
        // Listening comes first because the client is given the server's address just below. A
        // failure ends the process: QVERIFY would merely return from the constructor and let the
        // test go on with a null client and page.
        if (!server.listen())
            qFatal("test server cannot listen");
        client = std::make_unique<ApiClient>(session, Timers::system(), server.baseUrl());
        // The callback holds this fixture's address, so the fixture has to stay in place for as
        // long as the page lives.
        page =
            std::make_unique<SignInPageController>(*client, authorization, [this] { ++cancelled; });
    }

    // Call it while the page is idle. A busy page ignores setMode(), so the old mode would stay.
    void fill(SignInPageController::Mode mode, const QString &identifier, const QString &password,
              const QString &name)
    {
        page->setMode(mode);
        page->setIdentifier(identifier);
        page->setPassword(password);
        page->setName(name);
    }

    // Submits as the view does and waits until the page is idle again.
    bool submit()
    {
        page->requestSubmit();
        // True means idle, not signed in: when validation stops the submit the page never goes
        // busy and this returns at once. False means the page was still busy when qWaitFor's
        // default timeout ran out.
        return QTest::qWaitFor([this] { return !page->busy(); });
    }

    // Waits (on the event loop, no fixed delay) until the server got `count` requests.
    bool waitForRequests(int count)
    {
        // Requests that are already there skip the loop. Otherwise each turn waits for one more
        // signal and counts again, so the timeout applies to each wait and not to the total.
        QSignalSpy spy(&server, &TestHttpServer::requestReceived);
        while (server.requests().size() < count)
            if (!spy.wait())
                return false;
        return true;
    }
};

// Comparing parsed objects leaves key order and spacing out of the comparison. Text that is not a
// JSON object gives an empty one.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Each test builds a Fixture of its own, so no route, session or page state passes from one test
// to the next.
class TestSignInPageController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmptyInSignInMode();
    void validation_data();
    void validation();
    void switchingModeKeepsTextsAndIgnoresSameMode();
    void apiExceptionShowsNoticeAndKeepsTexts();
    void otherFailureSaysTheServiceIsUnavailable();
    void whileBusyModeAndSubmitAreIgnored();
    void pageDestroyedMidCallIsNotTouched();
    void cancelAuthorizationRunsCallback();
};

void TestSignInPageController::startsEmptyInSignInMode()
{
    Fixture f;
    QCOMPARE(f.page->mode(), SignInPageController::Mode::SignIn);
    QVERIFY(!f.page->busy());
    QVERIFY(!f.page->passwordVisible());
    QVERIFY(f.page->identifier().isEmpty() && f.page->password().isEmpty() &&
            f.page->name().isEmpty());
    // Empty fields would fail validation, yet no error may show before a submit was tried.
    QVERIFY(f.page->identifierError().isEmpty() && f.page->passwordError().isEmpty() &&
            f.page->nameError().isEmpty());
}

void TestSignInPageController::validation_data()
{
    // Rows stream their values in the order of these columns. A plain "" suits the QString
    // columns, since QTestData turns a char literal into a QString; the QByteArray columns need a
    // real QByteArray.
    QTest::addColumn<SignInPageController::Mode>("mode");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("identifierError");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("nameError");
    // Expected request when every field passes: path and JSON body.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");

    const QString noIdentifier = QStringLiteral("请输入用户名或邮箱");
    const QString badEmail = QStringLiteral("请输入正确邮箱");
    const QString shortPassword = QStringLiteral("密码至少 8 位");
    const QString noName = QStringLiteral("请输入你的称呼");
    // An empty path marks a row whose submit must stop at validation; validation() branches on it.
    const QByteArray none;
    constexpr auto SignIn = SignInPageController::Mode::SignIn;
    constexpr auto Register = SignInPageController::Mode::Register;

    // Both errors are expected together, so checking must not stop at the first bad field. The
    // name has no error because sign-in does not ask for one.
    QTest::newRow("sign-in: all empty")
        << SignIn << ""
        << ""
        << "" << noIdentifier << shortPassword << "" << none << none;
    // Three spaces count as no identifier: the text is trimmed before it is tested for being
    // empty.
    QTest::newRow("sign-in: identifier of spaces") << SignIn << "   "
                                                   << "password1"
                                                   << "" << noIdentifier << ""
                                                   << "" << none << none;
    // Seven characters are one short of the limit; the next row sits exactly on it.
    QTest::newRow("sign-in: 7 characters") << SignIn << "alice"
                                           << "1234567"
                                           << ""
                                           << "" << shortPassword << "" << none << none;
    QTest::newRow("sign-in: exactly 8, identifier trimmed")
        << SignIn << "  alice  "
        << "12345678"
        << ""
        << ""
        << ""
        << "" << QByteArray("/api/v1/auth/login")
        << QByteArray(R"({"login":"alice","password":"12345678"})");
    // The password is never trimmed. Eight spaces are long enough and go out as eight spaces,
    // while trimming would leave a length of 0 and an error.
    QTest::newRow("sign-in: 8 spaces sent unchanged")
        << SignIn << "alice@example.com"
        << "        "
        << ""
        << ""
        << ""
        << "" << QByteArray("/api/v1/auth/login")
        << QByteArray(R"({"login":"alice@example.com","password":"        "})");
    // The same kind of name, spaces alone, is an error in the register rows below. In sign-in mode
    // it must neither block the submit nor appear in the body.
    QTest::newRow("sign-in: name typed earlier neither checked nor sent")
        << SignIn << "alice"
        << "secret-pw"
        << "   "
        << ""
        << ""
        << "" << QByteArray("/api/v1/auth/login")
        << QByteArray(R"({"login":"alice","password":"secret-pw"})");
    // An empty identifier gets the email message here, not the one sign-in shows for a missing
    // identifier.
    QTest::newRow("register: all empty")
        << Register << ""
        << ""
        << "" << badEmail << shortPassword << noName << none << none;
    // "alice" is a good identifier for signing in, but registering needs an @ in it.
    QTest::newRow("register: no @") << Register << "alice"
                                    << "12345678"
                                    << "Alice" << badEmail << ""
                                    << "" << none << none;
    QTest::newRow("register: name of spaces") << Register << "a@b.c"
                                              << "12345678"
                                              << "  "
                                              << ""
                                              << "" << noName << none << none;
    // "alice@" is enough, so no domain is asked for. The email and the name lose their outer
    // spaces, while the space inside the password stays.
    QTest::newRow("register: nothing after @ passes, texts trimmed")
        << Register << " alice@ "
        << "pass word"
        << "  小T  "
        << ""
        << ""
        << "" << QByteArray("/api/v1/auth/register")
        << QByteArray(R"({"email":"alice@","password":"pass word","display_name":"小T"})");
}

void TestSignInPageController::validation()
{
    QFETCH(SignInPageController::Mode, mode);
    QFETCH(QString, identifier);
    QFETCH(QString, password);
    QFETCH(QString, name);
    QFETCH(QString, identifierError);
    QFETCH(QString, passwordError);
    QFETCH(QString, nameError);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);

    Fixture f;
    // Both routes answer in every row, so a request sent to the wrong one shows up as a wrong path
    // and not as a failed call.
    f.server.route("POST", "/api/v1/auth/login", Answer::json(200, tokens));
    f.server.route("POST", "/api/v1/auth/register", Answer::json(200, tokens));
    f.fill(mode, identifier, password, name);
    // The spies start after fill(), so they count only what the submit itself emits.
    QSignalSpy busySpy(f.page.get(), &SignInPageController::busyChanged);
    QSignalSpy noticeSpy(f.page.get(), &SignInPageController::notice);

    QVERIFY(f.submit());

    QCOMPARE(f.page->identifierError(), identifierError);
    QCOMPARE(f.page->passwordError(), passwordError);
    QCOMPARE(f.page->nameError(), nameError);
    QVERIFY(!f.page->busy());
    // Field errors belong to their fields and a success needs no message, so neither kind of row
    // may raise a notice.
    QCOMPARE(noticeSpy.size(), 0);
    if (path.isEmpty()) {
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(busySpy.size(), 0); // never went busy
        QVERIFY(!f.session.isSignedIn());
        return;
    }
    // A failed QCOMPARE leaves the test here, so first() below never meets an empty list.
    QCOMPARE(f.server.requests().size(), 1);
    const auto request = f.server.requests().first();
    QCOMPARE(request.path(), path);
    QCOMPARE(request.json(), object(body));
    QCOMPARE(busySpy.size(), 2); // busy, then idle
    QCOMPARE(f.session.accessToken(), QStringLiteral("access-1"));
    // The texts stay as typed.
    QCOMPARE(f.page->identifier(), identifier);
    QCOMPARE(f.page->password(), password);
}

void TestSignInPageController::switchingModeKeepsTextsAndIgnoresSameMode()
{
    Fixture f;
    f.fill(SignInPageController::Mode::SignIn, "alice", "12345678", "Alice");
    // Switched on so that the last check can tell a kept value from the default, which is hidden.
    f.page->togglePasswordVisible();
    QSignalSpy modeSpy(f.page.get(), &SignInPageController::modeChanged);

    // The page is in this mode already, so the call must not signal. Of the two Register calls
    // below only the first is a change, hence one signal for both.
    f.page->setMode(SignInPageController::Mode::SignIn);
    QCOMPARE(modeSpy.size(), 0);
    f.page->setMode(SignInPageController::Mode::Register);
    f.page->setMode(SignInPageController::Mode::Register);
    QCOMPARE(modeSpy.size(), 1);
    QCOMPARE(f.page->mode(), SignInPageController::Mode::Register);
    QCOMPARE(f.page->identifier(), QStringLiteral("alice"));
    QCOMPARE(f.page->name(), QStringLiteral("Alice"));
    QVERIFY(f.page->passwordVisible());
}

void TestSignInPageController::apiExceptionShowsNoticeAndKeepsTexts()
{
    Fixture f;
    // The text in error.message is what the notice must show, word for word.
    f.server.route("POST", "/api/v1/auth/login",
                   Answer::json(401, R"({"error":{"message":"账号或密码错误"}})"));
    f.fill(SignInPageController::Mode::SignIn, "alice", "wrong-password", "");
    QSignalSpy noticeSpy(f.page.get(), &SignInPageController::notice);

    QVERIFY(f.submit());

    QCOMPARE(noticeSpy.size(), 1);
    QCOMPARE(noticeSpy.first().first().toString(), QStringLiteral("账号或密码错误"));
    QVERIFY(!f.page->busy());
    QCOMPARE(f.page->password(), QStringLiteral("wrong-password"));
    QVERIFY(!f.session.isSignedIn());
}

void TestSignInPageController::otherFailureSaysTheServiceIsUnavailable()
{
    Fixture f;
    // The status says success but the body cannot be parsed. There is no server message to show,
    // so the page falls back on its general text.
    f.server.route("POST", "/api/v1/auth/login", Answer::raw(200, "not json"));
    f.fill(SignInPageController::Mode::SignIn, "alice", "12345678", "");
    QSignalSpy noticeSpy(f.page.get(), &SignInPageController::notice);

    // Each attempt says so again.
    QVERIFY(f.submit());
    QSignalSpy busySpy(f.page.get(), &SignInPageController::busyChanged);
    f.page->requestSubmit();
    QVERIFY(f.page->busy());
    // Going busy was signalled inside requestSubmit(), before this wait began, so the signal that
    // ends it is the return to idle.
    QVERIFY(busySpy.wait());
    QVERIFY(!f.page->busy());
    QCOMPARE(noticeSpy.size(), 2);
    for (const auto &notice : std::as_const(noticeSpy))
        QCOMPARE(notice.first().toString(), QStringLiteral("服务暂时不可用，请稍后重试"));
    QCOMPARE(f.page->password(), QStringLiteral("12345678"));
    QVERIFY(!f.session.isSignedIn());
}

void TestSignInPageController::whileBusyModeAndSubmitAreIgnored()
{
    Fixture f;
    // A held request stays open until respond() is called, so the page is busy for as long as the
    // checks below need.
    f.server.route("POST", "/api/v1/auth/login", Answer::hold());
    f.fill(SignInPageController::Mode::SignIn, "alice", "12345678", "");
    QSignalSpy noticeSpy(f.page.get(), &SignInPageController::notice);

    f.page->requestSubmit();
    QVERIFY(f.page->busy());
    // The request has to be at the server before exchanges().first() is used further down.
    QVERIFY(f.waitForRequests(1));

    f.page->setMode(SignInPageController::Mode::Register);
    QCOMPARE(f.page->mode(), SignInPageController::Mode::SignIn);
    f.page->requestSubmit(); // ignored while busy
    QVERIFY(f.page->busy());

    QSignalSpy busySpy(f.page.get(), &SignInPageController::busyChanged);
    f.server.exchanges().first()->respond(
        Answer::json(429, R"({"error":{"message":"请求过于频繁"}})"));
    QVERIFY(busySpy.wait());
    QVERIFY(!f.page->busy());
    QCOMPARE(noticeSpy.size(), 1);
    QCOMPARE(noticeSpy.first().first().toString(), QStringLiteral("请求过于频繁"));
    // Still one request: the second submit was dropped, not kept for later.
    QCOMPARE(f.server.requests().size(), 1);

    // The lock on the mode ends with the call.
    f.page->setMode(SignInPageController::Mode::Register);
    QCOMPARE(f.page->mode(), SignInPageController::Mode::Register);
}

void TestSignInPageController::pageDestroyedMidCallIsNotTouched()
{
    // Each outcome gets a fixture of its own: first a refusal, then tokens.
    for (const bool succeed : {false, true}) {
        Fixture f;
        f.server.route("POST", "/api/v1/auth/login", Answer::hold());
        f.fill(SignInPageController::Mode::SignIn, "alice", "12345678", "");
        f.page->requestSubmit();
        QVERIFY(f.waitForRequests(1));

        // Only the page goes away. The client, the session and the open request live on, and the
        // answer arrives with no page left to receive it.
        f.page.reset();
        f.server.exchanges().first()->respond(
            succeed ? Answer::json(200, tokens)
                    : Answer::json(401, R"({"error":{"message":"账号或密码错误"}})"));
        // Completes without touching the page; a success still reaches the
        // session.
        if (succeed) {
            // The answer still has to travel through the event loop, so the state is polled.
            QTRY_VERIFY(f.session.isSignedIn());
            continue;
        }
        // A later call's answer lands after the first one's.
        f.server.route("POST", "/api/v1/auth/register",
                       Answer::json(401, R"({"error":{"message":"已注册"}})"));
        // A refusal changes nothing that could be waited for. This second call, refused as well,
        // serves as the marker: once it has ended, the first answer has been dealt with and the
        // session can be checked.
        QVERIFY(failureOf(f.client->login(QStringLiteral("bob"), QStringLiteral("12345678"),
                                          QStringLiteral("Bob"), ApiClient::Login::Register)));
        QVERIFY(!f.session.isSignedIn());
    }
}

void TestSignInPageController::cancelAuthorizationRunsCallback()
{
    Fixture pending(SignInPageController::Authorization::Pending);
    QVERIFY(pending.page->authorizationPending());
    pending.page->cancelAuthorization();
    QCOMPARE(pending.cancelled, 1);

    // Without a pending request the page holds no action to run.
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session(store, preferences, Clock::system(), Timers::system());
    // The test makes no call, so nothing has to listen at this address.
    ApiClient client(session, Timers::system(), QUrl(QStringLiteral("http://127.0.0.1:9")));
    SignInPageController page(client, SignInPageController::Authorization::None, {});
    QVERIFY(!page.authorizationPending());
    // There is no value to compare afterwards; the check is that the call returns although no
    // action was given.
    page.cancelAuthorization();
}

// A QCoreApplication is enough: the tests need an event loop for the network and the timers, but
// no display.
QTEST_GUILESS_MAIN(TestSignInPageController)
#include "tst_sign_in_page_controller.moc"
