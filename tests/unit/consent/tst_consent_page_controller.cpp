/*
 * Drives the consent page's controller through an ApiClient and a loopback HTTP server, and checks
 * what the page shows, sends, opens and copies. Fixture ties the parts together: its constructor
 * routes successful answers, a test replaces a route before the matching request goes out, make()
 * builds the page, and loaded() also takes it through load() and, by default, the activation
 * guard. Answers arrive through the Qt event loop, so tests wait on a condition before checking
 * state. Outcomes are read from the server's recorded requests, the fake opener and clipboard, and
 * the fixture's count of finishes. The guard's delay passes when a test fires its timer, not by
 * the clock.
 */
#include "api/api_client.h"
#include "consent/consent_page_controller.h"
#include "fake_platform.h"
#include "manual_timers.h"
#include "memory_stores.h"
#include "session/session.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace tesmo;
using namespace std::chrono_literals;
using tesmo::fakes::FakeClipboard;
using tesmo::fakes::FakeUrlOpener;
using tesmo::test::Answer;
using tesmo::test::TestHttpServer;

// Lets a data table hold an Answer: addColumn() and QFETCH() look cells up by metatype. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(tesmo::test::Answer)

namespace {

// The last segment is the client_id that make() puts in the request. The query is left out here,
// since loadsBothAtOnce() checks it separately.
const QByteArray applicationPath = "/oauth/v1/applications/shop";
const QByteArray mePath = "/api/v1/me";
const QByteArray authorizePath = "/api/v1/oauth/authorize";
// Spliced unescaped into JSON by redirect(), so it must hold no quote or backslash. It is plain
// ASCII, so the fromLatin1() calls in the checks lose nothing.
const QByteArray returnAddress = "clientapp://cb?code=c0de&state=s1";

// `data` is inserted as raw JSON, not as a string, so a row can leave out fields or set them to
// null: "{}" gives {"data":{}}.
Answer application(const QByteArray &data = R"({"name":"小店","description":"买东西"})")
{
    return Answer::json(200, QByteArray(R"({"data":)" + data + "}"));
}
Answer user(const QByteArray &data = R"({"account":"1234567890"})")
{
    return Answer::json(200, QByteArray(R"({"data":)" + data + "}"));
}
Answer redirect(const QByteArray &address = returnAddress)
{
    return Answer::json(200, QByteArray(R"({"data":{"redirect_to":")" + address + "\"}}"));
}
Answer refused(int status, const char *message)
{
    return Answer::json(status, QByteArray(R"({"error":{"message":")") + message + "\"}}");
}

// An opener whose platform call fails.
class FailingOpener : public UrlOpener
{
public:
    // Counted here because the fixture's own opener records nothing when this one takes its place.
    int calls = 0;
    QCoro::Task<bool> open(QUrl) override
    {
        ++calls;
        throw std::runtime_error("no opener");
        // Never reached, but it makes open() a coroutine. Without it the exception would leave the
        // call itself instead of being stored in the task and rethrown where the task is awaited.
        co_return false;
    }
};

// Waits until the page has left the loading state, as the view sees it.
bool settledLoad(const ConsentPageController &page)
{
    // True means only that loading ended, which may be in Failed, so callers check the state as
    // well. False means the wait timed out.
    return QTest::qWaitFor([&] { return page.state() != ConsentPageController::State::Loading; });
}

// Waits until the page's action has run its course, as the view sees it.
bool idle(const ConsentPageController &page)
{
    // Also true at once if the action was turned away and the page never became busy, so a test
    // must still check the outcome.
    return QTest::qWaitFor([&] { return !page.busy(); });
}

// A signed-in page over a real ApiClient and a loopback service.
struct Fixture
{
    // Members are destroyed in reverse order, so the page goes before the client, opener,
    // clipboard and timers it was built from, and the client before its session and server.
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    ManualTimers timers;
    // The "a1" given here is what the tests look for on the wire, as "Bearer a1".
    Session session{store,
                    preferences,
                    Clock::system(),
                    timers,
                    QStringLiteral("a1"),
                    QStringLiteral("r1"),
                    QDateTime::currentDateTime()};
    TestHttpServer server;
    std::unique_ptr<ApiClient> client;
    FakeUrlOpener opener;
    FakeClipboard clipboard;
    std::unique_ptr<ConsentPageController> page;
    // A count rather than a flag, so that finishing twice fails a comparison with 1.
    int finished = 0;

    Fixture()
    {
        // qFatal() stops the run. A QVERIFY() here would only return from the constructor and let
        // the test go on without a server.
        if (!server.listen())
            qFatal("test server cannot listen");
        client = std::make_unique<ApiClient>(session, timers, server.baseUrl());
        // Defaults for a run where everything succeeds. A later route() for the same method and
        // path takes over, even after the page has loaded, as approveRefused() does.
        server.route("GET", applicationPath, application());
        server.route("GET", mePath, user());
        server.route("POST", authorizePath, redirect());
    }

    // Builds the page without loading it, so a test can look at the state before load(). A null
    // `openUri` selects the fixture's own opener.
    ConsentPageController &make(UrlOpener *openUri = nullptr)
    {
        const auto request = AuthorizationRequest::tryParse(
            QUrl(QStringLiteral("tesmo://authorize?client_id=shop&redirect_uri=clientapp%3A%2F%2Fcb"
                                "%3Ffrom%3Ddesktop&state=s1&code_challenge=abc"
                                "&code_challenge_method=S256")));
        page = std::make_unique<ConsentPageController>(
            *client, *request, [this] { ++finished; }, openUri ? *openUri : opener, clipboard,
            timers);
        return *page;
    }
    // A page that has loaded, showing the consent view; `waited`: its
    // actions have been shown for the guard's delay.
    ConsentPageController &loaded(UrlOpener *openUri = nullptr, bool waited = true)
    {
        make(openUri);
        page->load();
        // QVERIFY() cannot be used in a function that returns a value, so a failed setup ends the
        // run here.
        if (!settledLoad(*page) || page->state() != ConsentPageController::State::Consent)
            qFatal("the page did not load");
        // With `waited` false the timer is left pending, for the test to fire itself.
        if (waited && !timers.fire(ActivationGuard::delay))
            qFatal("the guard did not wait");
        return *page;
    }
    qsizetype authorizeCalls() const { return server.requests(authorizePath).size(); }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test: it fills the
// rows for the slot it is named after, which then runs once per row. Each test builds its own
// Fixture, so no routes, counts or timers carry over.
class TestConsentPageController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsBothAtOnce();
    void loadFailure_data();
    void loadFailure();
    void failedViewOnlyGoesBack();
    void texts_data();
    void texts();
    void approveOpensTheReturnAddressAndFinishes();
    void openingFailureKeepsTheAddress_data();
    void openingFailureKeepsTheAddress();
    void approveRefused_data();
    void approveRefused();
    void denyOpensTheErrorCallback();
    void denyThatCannotOpenKeepsTheErrorCallback();
    void oneActionAtATime();
    void nothingBeforeTheConsentView();
    void approveWaitsForTheGuard();
    void pageGoneDuringTheCall_data();
    void pageGoneDuringTheCall();
    void pageGoneWhileLoading();
};

// Holding the application's answer is what proves the two requests are independent. If load()
// asked for one after the other, the user request would never arrive and the first QTRY_COMPARE
// would time out.
void TestConsentPageController::loadsBothAtOnce()
{
    Fixture f;
    f.server.route("GET", applicationPath, Answer::hold());
    auto &page = f.make();
    // Loading is the state from construction on, not something load() enters.
    QCOMPARE(page.state(), ConsentPageController::State::Loading);
    page.load();
    // The user record is asked for while the application's answer is held.
    QTRY_COMPARE(f.server.requests(mePath).size(), 1);
    QCOMPARE(f.server.requests(mePath).first().header("Authorization"), QByteArray("Bearer a1"));
    QTRY_COMPARE(f.server.exchanges(applicationPath).size(), 1);
    // The query is compared still encoded: the "?" and "=" inside redirect_uri must stay escaped
    // so that they are not read as part of the outer query.
    QCOMPARE(f.server.exchanges(applicationPath).first()->request().query(),
             QByteArray("redirect_uri=clientapp%3A%2F%2Fcb%3Ffrom%3Ddesktop"));
    // The application lookup goes out without the session's token; the user record request carries
    // it.
    QVERIFY(!f.server.exchanges(applicationPath).first()->request().hasHeader("Authorization"));
    QCOMPARE(page.state(), ConsentPageController::State::Loading);

    // Created before the answer is released so the signal cannot be missed. wait() returns at the
    // first changed(), so the page must already be in Consent when it emits it.
    QSignalSpy changed(&page, &ConsentPageController::changed);
    f.server.exchanges(applicationPath).first()->respond(application());
    QVERIFY(changed.wait());
    QCOMPARE(page.state(), ConsentPageController::State::Consent);
    QCOMPARE(page.account(), QStringLiteral("1234567890"));
}

// In each row one answer is good and the other bad, and the bad one decides: half a result never
// shows the consent view. A service's own message is shown word for word, while an answer that
// cannot be read gets the page's general text.
void TestConsentPageController::loadFailure_data()
{
    QTest::addColumn<Answer>("applicationAnswer");
    QTest::addColumn<Answer>("userAnswer");
    QTest::addColumn<QString>("message");
    QTest::newRow("application refused")
        << refused(404, "应用不存在") << user() << QStringLiteral("应用不存在");
    QTest::newRow("user refused") << application() << refused(500, "服务繁忙")
                                  << QStringLiteral("服务繁忙");
    // Valid JSON, but with an array where an object is expected. The malformed user row below
    // fails earlier, at parsing, and must end in the same message.
    QTest::newRow("malformed application") << Answer::json(200, QByteArray(R"({"data":[]})"))
                                           << user() << QStringLiteral("无法读取授权请求");
    QTest::newRow("malformed user") << application() << Answer::json(200, QByteArray("not json"))
                                    << QStringLiteral("无法读取授权请求");
}

void TestConsentPageController::loadFailure()
{
    QFETCH(Answer, applicationAnswer);
    QFETCH(Answer, userAnswer);
    QFETCH(QString, message);
    Fixture f;
    f.server.route("GET", applicationPath, applicationAnswer);
    f.server.route("GET", mePath, userAnswer);
    auto &page = f.make();
    page.load();
    QVERIFY(settledLoad(page));
    QCOMPARE(page.state(), ConsentPageController::State::Failed);
    QCOMPARE(page.errorMessage(), message);
    // No retry, and nothing reaches the application.
    page.load();
    QCOMPARE(f.server.requests(applicationPath).size(), 1);
    QVERIFY(f.opener.opened.isEmpty());
}

// In the failed view approving and denying do nothing, not even sending an error callback to the
// application. finish() still works and runs the callback without opening an address.
void TestConsentPageController::failedViewOnlyGoesBack()
{
    Fixture f;
    f.server.route("GET", applicationPath, refused(404, "应用不存在"));
    auto &page = f.make();
    page.load();
    QVERIFY(settledLoad(page));
    page.requestApprove();
    page.requestDeny();
    QCOMPARE(f.authorizeCalls(), 0);
    QVERIFY(f.opener.opened.isEmpty());
    page.finish();
    QCOMPARE(f.finished, 1);
    QVERIFY(f.opener.opened.isEmpty());
}

// The fallback name depends on whether a name is present, not on whether it has text: {} and a
// null name both give "第三方应用", while "" stays empty. QString() in a row matches null and empty
// strings alike, since they compare equal.
void TestConsentPageController::texts_data()
{
    QTest::addColumn<QByteArray>("applicationData");
    QTest::addColumn<QByteArray>("userData");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("account");
    QTest::newRow("all given") << QByteArray(R"({"name":"小店","description":"买东西"})")
                               << QByteArray(R"({"account":"42"})") << QStringLiteral("小店")
                               << QStringLiteral("买东西") << QStringLiteral("42");
    QTest::newRow("no name, no description, no account")
        << QByteArray("{}") << QByteArray("{}") << QStringLiteral("第三方应用") << QString()
        << QString();
    QTest::newRow("null name") << QByteArray(R"({"name":null,"description":null})")
                               << QByteArray("{}") << QStringLiteral("第三方应用") << QString()
                               << QString();
    QTest::newRow("empty name is shown empty")
        << QByteArray(R"({"name":""})") << QByteArray("{}") << QString() << QString() << QString();
}

void TestConsentPageController::texts()
{
    QFETCH(QByteArray, applicationData);
    QFETCH(QByteArray, userData);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, account);
    Fixture f;
    f.server.route("GET", applicationPath, application(applicationData));
    f.server.route("GET", mePath, user(userData));
    // loaded() ends the run unless the page reaches Consent, so the "{}" rows also show that
    // missing fields are not a load failure.
    auto &page = f.loaded();
    QCOMPARE(page.applicationName(), name);
    QCOMPARE(page.description(), description);
    QCOMPARE(page.account(), account);
}

// Follows an approval from end to end: the request is posted as JSON with the token, the
// redirect_to from the answer goes to the opener, and then the finish callback runs once.
void TestConsentPageController::approveOpensTheReturnAddressAndFinishes()
{
    Fixture f;
    auto &page = f.loaded();
    page.requestApprove();
    // requestApprove() returns before the answer is in. Waiting here runs the event loop that
    // serves the request.
    QVERIFY(idle(page));
    QCOMPARE(f.authorizeCalls(), 1);
    const auto sent = f.server.requests(authorizePath).first();
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer a1"));
    QCOMPARE(sent.json(), page.request().toJson());
    QCOMPARE(f.opener.opened, QList<QUrl>{QUrl(QString::fromLatin1(returnAddress))});
    QCOMPARE(f.finished, 1);
    QVERIFY(!page.busy());
    // Nothing was kept to copy.
    page.requestCopyCallback();
    QVERIFY(f.clipboard.texts.isEmpty());
}

// The opener can fail by returning false or by throwing, and both must leave the page in the same
// state.
void TestConsentPageController::openingFailureKeepsTheAddress_data()
{
    QTest::addColumn<bool>("throws");
    QTest::newRow("not accepted") << false;
    QTest::newRow("opener fails") << true;
}

void TestConsentPageController::openingFailureKeepsTheAddress()
{
    QFETCH(bool, throws);
    Fixture f;
    FailingOpener failing;
    f.opener.accept = false;
    // `accept` affects the fixture's opener alone; in the throwing row that opener is replaced and
    // stays unused.
    auto &page = f.loaded(throws ? &failing : nullptr);
    page.requestApprove();
    QVERIFY(idle(page));
    QCOMPARE(f.finished, 0);
    QCOMPARE(page.state(), ConsentPageController::State::Kept);
    QVERIFY(!page.busy());

    // Created after the failed opening, so the one notice counted below is the one for copying.
    QSignalSpy notice(&page, &ConsentPageController::notice);
    page.requestCopyCallback();
    QCOMPARE(f.clipboard.texts, QStringList{QString::fromLatin1(returnAddress)});
    QCOMPARE(notice.size(), 1);
    QCOMPARE(notice.first().at(0).toString(), QStringLiteral("返回链接已复制"));
    QCOMPARE(notice.first().at(1).value<NoticeKind>(), NoticeKind::Info);

    // Nothing more is sent; "完成" only finishes.
    page.requestApprove();
    QCOMPARE(f.authorizeCalls(), 1);
    page.finish();
    QCOMPARE(f.finished, 1);
    // One attempt in total, whichever opener was used: 1 + 0 when the fake refuses, since it
    // records the address anyway, and 0 + 1 when the other throws.
    QCOMPARE(f.opener.opened.size() + failing.calls, 1);
}

void TestConsentPageController::approveRefused_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("notice");
    QTest::newRow("service error") << refused(400, "回调地址与应用登记的不一致")
                                   << QStringLiteral("回调地址与应用登记的不一致");
    // A malformed answer: the user still learns that it failed.
    QTest::newRow("no redirect_to") << Answer::json(200, QByteArray(R"({"data":{}})"))
                                    << QStringLiteral("服务暂时不可用，请稍后重试");
    // The bracket of the IPv6 host is never closed, so the JSON parses but the URL does not.
    QTest::newRow("redirect_to not an address")
        << redirect("http://[::1") << QStringLiteral("服务暂时不可用，请稍后重试");
}

// A refused or unreadable answer must bring the page back to Consent with one notice, opening
// nothing and not finishing.
void TestConsentPageController::approveRefused()
{
    QFETCH(Answer, answer);
    QFETCH(QString, notice);
    Fixture f;
    f.server.route("POST", authorizePath, answer);
    auto &page = f.loaded();
    QSignalSpy notices(&page, &ConsentPageController::notice);
    page.requestApprove();
    QTRY_VERIFY(!page.busy());
    QCOMPARE(page.state(), ConsentPageController::State::Consent);
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().at(0).toString(), notice);
    QVERIFY(f.opener.opened.isEmpty());
    QCOMPARE(f.finished, 0);

    // The consent view can be used again.
    f.server.route("POST", authorizePath, redirect());
    // No timer is fired before this second attempt, so it passes only if a refusal does not start
    // the guard's delay again.
    page.requestApprove();
    QVERIFY(idle(page));
    QCOMPARE(f.finished, 1);
}

void TestConsentPageController::denyOpensTheErrorCallback()
{
    Fixture f;
    auto &page = f.loaded();
    page.requestDeny();
    QVERIFY(idle(page));
    // Denying needs no request to the service: the callback is put together from the redirect_uri,
    // the error and the state of the request.
    QCOMPARE(f.authorizeCalls(), 0);
    QCOMPARE(f.opener.opened, QList<QUrl>{QUrl(QStringLiteral(
                                  "clientapp://cb?from=desktop&error=access_denied&state=s1"))});
    QCOMPARE(f.finished, 1);
}

void TestConsentPageController::denyThatCannotOpenKeepsTheErrorCallback()
{
    Fixture f;
    f.opener.accept = false;
    auto &page = f.loaded();
    page.requestDeny();
    QVERIFY(idle(page));
    QCOMPARE(f.finished, 0);
    QCOMPARE(page.state(), ConsentPageController::State::Kept);
    // A denial that could not be opened is kept for copying just like an approval's address, so
    // the user can still pass it on.
    page.requestCopyCallback();
    QCOMPARE(f.clipboard.texts, QStringList{QStringLiteral(
                                    "clientapp://cb?from=desktop&error=access_denied&state=s1")});
}

// The held answer keeps the first approval under way while further actions are tried.
void TestConsentPageController::oneActionAtATime()
{
    Fixture f;
    f.server.route("POST", authorizePath, Answer::hold());
    auto &page = f.loaded();
    QSignalSpy changed(&page, &ConsentPageController::changed);
    page.requestApprove();
    // Checked without running the event loop: the page must become busy inside requestApprove()
    // itself, or the calls right after it would start more actions.
    QCOMPARE(page.state(), ConsentPageController::State::Working);
    QVERIFY(page.busy());
    page.requestApprove();
    page.requestApprove();
    page.requestDeny();
    QTRY_COMPARE(f.server.exchanges(authorizePath).size(), 1);
    f.server.exchanges(authorizePath).first()->respond(redirect());
    QTRY_COMPARE(f.finished, 1);
    QCOMPARE(f.authorizeCalls(), 1);
    QCOMPARE(f.opener.opened.size(), 1);
    QVERIFY(!page.busy());
}

// With the user record held the load cannot complete, so each of the three actions is tried in
// Loading and must leave no trace.
void TestConsentPageController::nothingBeforeTheConsentView()
{
    Fixture f;
    f.server.route("GET", mePath, Answer::hold());
    auto &page = f.make();
    page.load();
    page.requestApprove();
    page.requestDeny();
    page.requestCopyCallback();
    QCOMPARE(f.authorizeCalls(), 0);
    QVERIFY(f.opener.opened.isEmpty());
    QVERIFY(f.clipboard.texts.isEmpty());
    QCOMPARE(page.state(), ConsentPageController::State::Loading);
}

void TestConsentPageController::approveWaitsForTheGuard()
{
    // Keys, clicks and assistive technology all reach requestApprove().
    Fixture f;
    // Passing false leaves the guard's timer pending, so the page shows Consent while its actions
    // are not ready.
    auto &page = f.loaded(nullptr, false);
    QVERIFY(!page.actionsReady());
    page.requestApprove();
    QCOMPARE(page.state(), ConsentPageController::State::Consent);
    QVERIFY(!page.busy());

    QSignalSpy changed(&page, &ConsentPageController::changed);
    // A null result means that no such timer is pending, so it is checked before use.
    ManualTimers::Timer *guard = f.timers.pending(ActivationGuard::delay);
    QVERIFY(guard);
    // Sets a lower limit on the constant itself: it may be raised, but not below one second.
    QVERIFY(guard->delay() >= 1000ms);
    QVERIFY(guard->fire());
    QVERIFY(page.actionsReady());
    // The view learns through this signal that the actions have become ready.
    QVERIFY(!changed.isEmpty());
    // The approval tried too early was dropped, not put off: the guard's end must not send it.
    QCOMPARE(f.authorizeCalls(), 0);
    page.requestApprove();
    QTRY_COMPARE(f.finished, 1);
    QCOMPARE(f.authorizeCalls(), 1);
}

void TestConsentPageController::pageGoneDuringTheCall_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("finished");
    // The code was issued for the user's approval: it still reaches the
    // application, and the root controller ignores a replaced page's finish.
    QTest::newRow("code issued") << redirect() << true << 1 << 1;
    // `opened` counts attempts, so an address the opener refuses still gives 1, while finish is
    // not called.
    QTest::newRow("code issued, not opened") << redirect() << false << 1 << 0;
    QTest::newRow("refused") << refused(400, "回调地址与应用登记的不一致") << true << 0 << 0;
}

void TestConsentPageController::pageGoneDuringTheCall()
{
    QFETCH(Answer, answer);
    QFETCH(bool, accept);
    QFETCH(int, opened);
    QFETCH(int, finished);
    Fixture f;
    f.opener.accept = accept;
    f.server.route("POST", authorizePath, Answer::hold());
    f.loaded().requestApprove();
    // The request must have reached the server before the page is destroyed, or there would be no
    // exchange to answer.
    QTRY_COMPARE(f.server.exchanges(authorizePath).size(), 1);
    // Destroys the controller with its request still open, so what follows the answer must not
    // touch the page.
    f.page.reset();
    f.server.exchanges(authorizePath).first()->respond(answer);
    QTRY_COMPARE(f.opener.opened.size(), opened);
    // When no opening is expected, the check above passes at once. The extra time lets a late or
    // second opening show up before the count is compared again.
    QTest::qWait(50);
    QCOMPARE(f.opener.opened.size(), opened);
    if (opened)
        QCOMPARE(f.opener.opened.first(), QUrl(QString::fromLatin1(returnAddress)));
    // The finish callback captures the fixture rather than the page, so it can still be called and
    // counted after the page is gone.
    QCOMPARE(f.finished, finished);
}

// Unlike an issued code, a load has nothing to deliver once its page is gone: the late answer must
// be dropped without touching the page or finishing.
void TestConsentPageController::pageGoneWhileLoading()
{
    Fixture f;
    f.server.route("GET", mePath, Answer::hold());
    f.make().load();
    QTRY_COMPARE(f.server.exchanges(mePath).size(), 1);
    f.page.reset();
    f.server.exchanges(mePath).first()->respond(user());
    QTRY_COMPARE(f.server.requests(applicationPath).size(), 1);
    // Gives the late answers time to be handled, since a finish that should not happen offers
    // nothing to wait for.
    QTest::qWait(50);
    QCOMPARE(f.finished, 0);
}

// Creates a QCoreApplication, which gives the network code its event loop without needing a
// display. The .moc include is required because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConsentPageController)
#include "tst_consent_page_controller.moc"
