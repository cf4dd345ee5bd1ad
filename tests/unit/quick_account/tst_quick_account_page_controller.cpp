/*
 * Drives a QuickAccountPageController from load to finish over a real ApiClient and a loopback
 * HTTP server, with fakes for opening addresses, the clipboard and the timers. Each test builds a
 * Fixture, swaps a server route where it needs another answer, acts through the page's own
 * requests and lets the event loop run until the outcome shows. Outcomes are read from three
 * sides: the page's state, the requests the server recorded, and what the opener, the clipboard
 * and the finish counter saw. The activation guard's timer is fired by hand, because a submission
 * is ignored until its delay has passed.
 */
#include "api/api_client.h"
#include "fake_platform.h"
#include "manual_timers.h"
#include "memory_stores.h"
#include "quick_account/quick_account_page_controller.h"
#include "session/session.h"
#include "task_wait.h"
#include "test_http_server.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace tesmo;
using namespace std::chrono_literals;
using tesmo::fakes::FakeClipboard;
using tesmo::fakes::FakeUrlOpener;
using tesmo::test::Answer;
using tesmo::test::TestHttpServer;

// Lets addColumn() and QFETCH carry an Answer. It specializes a Qt template, so it has to stay
// outside the namespaces and use the full name.
Q_DECLARE_METATYPE(tesmo::test::Answer)

namespace {

// Ends in the client_id that make() puts in the link; change both together, or the load asks for a
// path that has no route here.
const QByteArray applicationPath = "/oauth/v1/applications/shop";
const QByteArray quickPath = "/oauth/v1/quick-account";
const QByteArray returnAddress = "clientapp://cb?code=c0de&state=s1";
// What the page must open on a refusal: the link's redirect_uri with the error and the link's own
// state added. The tests expect it without any call to quickPath.
const QString errorCallback = QStringLiteral("clientapp://cb?error=access_denied&state=s1");

// `createdMember` is pasted as raw JSON straight after the account, so it brings its own leading
// comma; an empty one leaves the member out and the object is still valid.
Answer created(const QByteArray &createdMember = R"(,"created":true)")
{
    return Answer::json(200, QByteArray(R"({"data":{"redirect_to":")" + returnAddress +
                                        R"(","account":"5550001111")" + createdMember + "}}"));
}

// A page over a real ApiClient (signed out: the quick account needs no
// sign-in) and a loopback service.
struct Fixture
{
    // The order of these members matters. Session is built from the ones above it, and destruction
    // runs backwards, so the page goes before the clipboard, opener and client it was given.
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    ManualTimers timers;
    Session session{store, preferences, Clock::system(), timers};
    TestHttpServer server;
    std::unique_ptr<ApiClient> client;
    FakeUrlOpener opener;
    FakeClipboard clipboard;
    std::unique_ptr<QuickAccountPageController> page;
    int finished = 0;

    Fixture()
    {
        // qFatal ends the run. QVERIFY could do no more than return from this constructor, and the
        // test would go on without a server.
        if (!server.listen())
            qFatal("test server cannot listen");
        client = std::make_unique<ApiClient>(session, timers, server.baseUrl());
        server.route("GET", applicationPath,
                     Answer::json(200, QByteArray(R"({"data":{"name":"小店"}})")));
        // Default answers. A later route() for the same method and path takes over, even between
        // two submissions of one test, as refused() does.
        server.route("POST", quickPath, created());
    }

    // Loads as the program does and waits until the page has left the loading state.
    bool load()
    {
        // True means no more than that loading ended: Failed counts as well, so callers check the
        // state themselves.
        page->load();
        return QTest::qWaitFor(
            [this] { return page->state() != QuickAccountPageController::State::Loading; });
    }
    // Submits as the view does and waits until the page is idle again.
    bool submit()
    {
        // Also true at once when the page turned the submission away, for example on a 7-character
        // password, since it never became busy. Whether anything was sent has to be read from
        // quickCalls().
        page->requestSubmit();
        return QTest::qWaitFor([this] { return !page->busy(); });
    }

    // `extra` is appended to the query as it is, hence its leading "&"; an empty one gives a link
    // without an email. The username is written with encoded spaces around it so that loads() can
    // see it trimmed to "alice".
    QuickAccountPageController &make(const QString &extra = QStringLiteral("&email=a%40b.c"))
    {
        const auto request = AuthorizationRequest::tryParse(
            QUrl(QStringLiteral("tesmo://authorize?mode=quick_create&username=%20alice%20"
                                "&client_id=shop&redirect_uri=clientapp%3A%2F%2Fcb&state=s1"
                                "&code_challenge=abc&code_challenge_method=S256") +
                 extra));
        // A second make() on the same fixture destroys the earlier page, so a reference returned
        // before must not be used after it.
        page = std::make_unique<QuickAccountPageController>(
            *client, *request, [this] { ++finished; }, opener, clipboard, timers);
        return *page;
    }
    // `waited`: the form has been shown for the guard's delay.
    QuickAccountPageController &loaded(const QString &extra = QStringLiteral("&email=a%40b.c"),
                                       bool waited = true)
    {
        make(extra);
        if (!load() || page->state() != QuickAccountPageController::State::Form)
            qFatal("the page did not load");
        // Fires the guard's timer instead of sleeping through the delay. If no such timer is
        // pending the run stops, because tests that rely on a waited guard would then prove
        // nothing.
        if (waited && !timers.fire(ActivationGuard::delay))
            qFatal("the guard did not wait");
        return *page;
    }
    qsizetype quickCalls() const { return server.requests(quickPath).size(); }
};

} // namespace

class TestQuickAccountPageController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loads();
    void loadFailure_data();
    void loadFailure();
    void passwordRule_data();
    void passwordRule();
    void successClearsThePasswordOpensAndFinishes();
    void createdFlag_data();
    void createdFlag();
    void noEmailNoMember();
    void openingFailureKeepsTheResult();
    void refused_data();
    void refused();
    void oneSubmissionAtATime();
    void submitWaitsForTheGuard();
    void cancelRefusesOnceAndLeavesWhateverHappens_data();
    void cancelRefusesOnceAndLeavesWhateverHappens();
    void pageGoneDuringTheCall_data();
    void pageGoneDuringTheCall();
};

void TestQuickAccountPageController::loads()
{
    Fixture f;
    auto &page = f.make();
    // The link's own fields are readable before any request is made; the application's name has to
    // wait for the load.
    QCOMPARE(page.state(), QuickAccountPageController::State::Loading);
    QCOMPARE(page.username(), QStringLiteral("alice"));
    QCOMPARE(page.email(), QStringLiteral("a@b.c"));
    QVERIFY(page.hasEmail());
    QVERIFY(f.load());
    QCOMPARE(page.state(), QuickAccountPageController::State::Form);
    QCOMPARE(page.applicationName(), QStringLiteral("小店"));
    const auto sent = f.server.requests(applicationPath).first();
    // The redirect address is the whole query, encoded again (":" as %3A, "/" as %2F); nothing
    // else from the link goes along.
    QCOMPARE(sent.query(), QByteArray("redirect_uri=clientapp%3A%2F%2Fcb"));
    QVERIFY(!sent.hasHeader("Authorization"));

    // An object without a name is still a good answer: the form opens with a general label.
    // Compare the "malformed" row of loadFailure_data(), where data is no object and the load
    // fails.
    f.server.route("GET", applicationPath, Answer::json(200, QByteArray(R"({"data":{}})")));
    QCOMPARE(f.loaded().applicationName(), QStringLiteral("第三方应用"));
}

void TestQuickAccountPageController::loadFailure_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::newRow("service error")
        << Answer::json(404, QByteArray(R"({"error":{"message":"应用不存在"}})"));
    QTest::newRow("malformed") << Answer::json(200, QByteArray(R"({"data":1})"));
    QTest::newRow("connection dropped") << Answer::close();
}

void TestQuickAccountPageController::loadFailure()
{
    QFETCH(Answer, answer);
    Fixture f;
    f.server.route("GET", applicationPath, answer);
    auto &page = f.make();
    QVERIFY(f.load());
    QCOMPARE(page.state(), QuickAccountPageController::State::Failed);
    // Long enough to pass the password rule, so it is the Failed state that must stop the
    // submission.
    page.setPassword(QStringLiteral("12345678"));
    page.requestSubmit();
    page.requestDeny();
    QCOMPARE(f.quickCalls(), 0);
    QVERIFY(f.opener.opened.isEmpty());
    // "返回Tesmo" only finishes.
    page.finish();
    QCOMPARE(f.finished, 1);
    QVERIFY(f.opener.opened.isEmpty());
}

void TestQuickAccountPageController::passwordRule_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("sent");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("7 characters") << QStringLiteral("1234567") << false;
    QTest::newRow("8 characters") << QStringLiteral("12345678") << true;
    // 2 + 4 + 2 = 8 characters. Trimmed, it would be 4 and refused.
    QTest::newRow("spaces count and are kept") << QStringLiteral("  pass  ") << true;
    // Counted in UTF-16 code units: 4 characters outside the BMP are 8 units.
    QTest::newRow("8 UTF-16 units") << QStringLiteral("😀😀😀😀") << true;
}

void TestQuickAccountPageController::passwordRule()
{
    QFETCH(QString, password);
    QFETCH(bool, sent);
    Fixture f;
    f.opener.accept = false;
    auto &page = f.loaded();
    page.setPassword(password);
    QVERIFY(f.submit());
    QCOMPARE(f.quickCalls(), sent ? 1 : 0);
    QCOMPARE(page.passwordError(), sent ? QString() : QStringLiteral("密码至少 8 位"));
    if (sent) {
        // Compares the whole body with one made from the password as typed, so a password changed
        // on its way would show.
        QCOMPARE(f.server.requests(quickPath).first().json(),
                 page.request().toQuickAccountJson(password));
    } else {
        // The message stays until the next attempt.
        QCOMPARE(page.state(), QuickAccountPageController::State::Form);
        page.setPassword(QStringLiteral("long enough"));
        QCOMPARE(page.passwordError(), QStringLiteral("密码至少 8 位"));
        QVERIFY(f.submit());
        QCOMPARE(page.passwordError(), QString());
        QCOMPARE(f.quickCalls(), 1);
    }
}

void TestQuickAccountPageController::successClearsThePasswordOpensAndFinishes()
{
    Fixture f;
    auto &page = f.loaded();
    page.setPassword(QStringLiteral("correct horse"));
    // Set up after setPassword(), so the single signal counted below is the clearing that follows
    // success.
    QSignalSpy passwordChanged(&page, &QuickAccountPageController::passwordChanged);
    QVERIFY(f.submit());
    const auto sent = f.server.requests(quickPath).first();
    QVERIFY(!sent.hasHeader("Authorization"));
    QCOMPARE(sent.json().value("password").toString(), QStringLiteral("correct horse"));
    QCOMPARE(sent.json().value("username").toString(), QStringLiteral("alice"));
    QCOMPARE(sent.json().value("email").toString(), QStringLiteral("a@b.c"));
    QVERIFY(page.password().isEmpty());
    QCOMPARE(passwordChanged.size(), 1);
    QCOMPARE(f.opener.opened, QList<QUrl>{QUrl(QString::fromLatin1(returnAddress))});
    QCOMPARE(f.finished, 1);
    // Finishing just calls the callback, which here counts; the page itself stays in Result and
    // can still be read.
    QCOMPARE(page.state(), QuickAccountPageController::State::Result);
    QCOMPARE(page.account(), QStringLiteral("5550001111"));
}

void TestQuickAccountPageController::createdFlag_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("created");
    QTest::newRow("created") << QByteArray(R"(,"created":true)") << true;
    QTest::newRow("existing") << QByteArray(R"(,"created":false)") << false;
    // A service that doesn't send the member is read as "existing", never as "created".
    QTest::newRow("absent") << QByteArray() << false;
}

void TestQuickAccountPageController::createdFlag()
{
    QFETCH(QByteArray, member);
    QFETCH(bool, created);
    Fixture f;
    // The `::` is needed: the bool fetched above hides the function of the same name.
    f.server.route("POST", quickPath, ::created(member));
    auto &page = f.loaded();
    page.setPassword(QStringLiteral("12345678"));
    QVERIFY(f.submit());
    QCOMPARE(page.created(), created);
}

void TestQuickAccountPageController::noEmailNoMember()
{
    Fixture f;
    auto &page = f.loaded(QString());
    QVERIFY(!page.hasEmail());
    page.setPassword(QStringLiteral("12345678"));
    QVERIFY(f.submit());
    // The member must be missing altogether, not sent as an empty string.
    QVERIFY(!f.server.requests(quickPath).first().json().contains("email"));
}

void TestQuickAccountPageController::openingFailureKeepsTheResult()
{
    Fixture f;
    f.opener.accept = false;
    auto &page = f.loaded();
    page.setPassword(QStringLiteral("12345678"));
    QVERIFY(f.submit());
    // A successful submission finishes the page by itself only if the address was opened.
    // Otherwise the page has to stay, so that the user can still copy the address.
    QCOMPARE(f.finished, 0);
    QCOMPARE(page.state(), QuickAccountPageController::State::Result);
    QVERIFY(!page.busy());
    QVERIFY(page.password().isEmpty());

    QSignalSpy notice(&page, &QuickAccountPageController::notice);
    page.requestCopyCallback();
    QCOMPARE(f.clipboard.texts, QStringList{QString::fromLatin1(returnAddress)});
    QCOMPARE(notice.first().at(0).toString(), QStringLiteral("返回链接已复制"));
    // The result view offers nothing else but "完成", which only finishes.
    page.requestSubmit();
    page.requestDeny();
    QCOMPARE(f.quickCalls(), 1);
    // The fake records refused attempts too: this one entry is the opening that failed, and the
    // denial above added none.
    QCOMPARE(f.opener.opened.size(), 1);
    QCOMPARE(f.finished, 0);
    page.finish();
    QCOMPARE(f.finished, 1);
    QCOMPARE(f.opener.opened.size(), 1);
}

void TestQuickAccountPageController::refused_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("notice");
    QTest::newRow("wrong password")
        << Answer::json(401, QByteArray(R"({"error":{"message":"用户名或密码错误"}})"))
        << QStringLiteral("用户名或密码错误");
    // Status 200 with an address but no account counts as a failure: the address must not be
    // opened, and the user gets the general message instead of the service's.
    QTest::newRow("no account in the answer")
        << Answer::json(200, QByteArray(R"({"data":{"redirect_to":"clientapp://cb"}})"))
        << QStringLiteral("服务暂时不可用，请稍后重试");
}

void TestQuickAccountPageController::refused()
{
    QFETCH(Answer, answer);
    QFETCH(QString, notice);
    Fixture f;
    f.server.route("POST", quickPath, answer);
    auto &page = f.loaded();
    QSignalSpy notices(&page, &QuickAccountPageController::notice);
    page.setPassword(QStringLiteral("wrong password"));
    // Called directly, not through submit(), to see that the page is busy before the event loop
    // runs.
    page.requestSubmit();
    QVERIFY(page.busy());
    QTRY_VERIFY(!page.busy());
    QCOMPARE(page.state(), QuickAccountPageController::State::Form);
    // A refusal keeps the password so that the user can correct it; success clears it.
    QCOMPARE(page.password(), QStringLiteral("wrong password"));
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().at(0).toString(), notice);
    QVERIFY(f.opener.opened.isEmpty());

    f.server.route("POST", quickPath, created());
    // The guard's timer is not fired again here: a refused submission must not start a new wait.
    QVERIFY(f.submit());
    QCOMPARE(f.finished, 1);
}

void TestQuickAccountPageController::oneSubmissionAtATime()
{
    Fixture f;
    // The held answer keeps the page in Working for as long as the further requests below need to
    // be tried.
    f.server.route("POST", quickPath, Answer::hold());
    auto &page = f.loaded();
    page.setPassword(QStringLiteral("12345678"));
    page.requestSubmit();
    QCOMPARE(page.state(), QuickAccountPageController::State::Working);
    page.requestSubmit();
    page.requestSubmit();
    page.requestDeny();
    // The request has to reach the server before first() has an exchange to answer.
    QTRY_COMPARE(f.server.exchanges(quickPath).size(), 1);
    f.server.exchanges(quickPath).first()->respond(created());
    QTRY_COMPARE(f.finished, 1);
    QCOMPARE(f.quickCalls(), 1);
    // The denial made while working would show here as a second address.
    QCOMPARE(f.opener.opened.size(), 1);
}

void TestQuickAccountPageController::submitWaitsForTheGuard()
{
    // Keys, clicks and assistive technology all reach requestSubmit().
    Fixture f;
    auto &page = f.loaded(QString(), false);
    QVERIFY(!page.actionsReady());
    // Not even the password rule runs.
    page.requestSubmit();
    QCOMPARE(page.passwordError(), QString());
    page.setPassword(QStringLiteral("12345678"));
    page.requestSubmit();
    QCOMPARE(page.state(), QuickAccountPageController::State::Form);
    QVERIFY(!page.busy());

    QSignalSpy changed(&page, &QuickAccountPageController::changed);
    ManualTimers::Timer *guard = f.timers.pending(ActivationGuard::delay);
    QVERIFY(guard);
    // A lower bound, so that shortening the delay below one second fails the test.
    QVERIFY(guard->delay() >= 1000ms);
    QVERIFY(guard->fire());
    QVERIFY(page.actionsReady());
    // Without this signal a view bound to actionsReady() would not learn that it may enable its
    // buttons.
    QVERIFY(!changed.isEmpty());
    // Attempts made during the wait are dropped, not kept and sent once it ends.
    QCOMPARE(f.quickCalls(), 0);
    page.requestSubmit();
    QTRY_COMPARE(f.finished, 1);
    QCOMPARE(f.quickCalls(), 1);
}

void TestQuickAccountPageController::cancelRefusesOnceAndLeavesWhateverHappens_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("opened") << true;
    QTest::newRow("not opened") << false;
}

void TestQuickAccountPageController::cancelRefusesOnceAndLeavesWhateverHappens()
{
    QFETCH(bool, accept);
    Fixture f;
    f.opener.accept = accept;
    auto &page = f.loaded();
    page.setPassword(QStringLiteral("12345678"));
    page.requestDeny();
    page.requestDeny();
    // The password is long enough and the guard has passed, so it is the earlier refusal that
    // stops this submission.
    page.requestSubmit();
    // Holds for both rows: unlike a success, a refusal leaves the page even when the address could
    // not be opened.
    QTRY_COMPARE(f.finished, 1);
    // Gives a second finish or a late request time to show before the counts are checked.
    QTest::qWait(20);
    QCOMPARE(f.finished, 1);
    QCOMPARE(f.opener.opened, QList<QUrl>{QUrl(errorCallback)});
    QCOMPARE(f.quickCalls(), 0);
}

void TestQuickAccountPageController::pageGoneDuringTheCall_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("finished");
    // The code was issued for the user's password: it still reaches the
    // application, and the root controller ignores a replaced page's finish.
    QTest::newRow("code issued") << created() << true << 1 << 1;
    // `opened` counts attempts, so it is 1 although the opener refuses; the finish callback is
    // then not called.
    QTest::newRow("code issued, not opened") << created() << false << 1 << 0;
    QTest::newRow("refused") << Answer::json(401, QByteArray(R"({"error":{"message":"错误"}})"))
                             << true << 0 << 0;
}

void TestQuickAccountPageController::pageGoneDuringTheCall()
{
    QFETCH(Answer, answer);
    QFETCH(bool, accept);
    QFETCH(int, opened);
    QFETCH(int, finished);
    Fixture f;
    f.opener.accept = accept;
    f.server.route("POST", quickPath, Answer::hold());
    auto &page = f.loaded();
    page.setPassword(QStringLiteral("12345678"));
    page.requestSubmit();
    QTRY_COMPARE(f.server.exchanges(quickPath).size(), 1);
    // The call goes on without the page and still uses the client, the opener and the finish
    // callback, which therefore have to outlive it. `page` must not be used from here on.
    f.page.reset();
    f.server.exchanges(quickPath).first()->respond(answer);
    QTRY_COMPARE(f.opener.opened.size(), opened);
    // Where no opening is expected, the wait above passes at once with 0, before the answer is
    // handled. This pause is what lets a wrong opening or finish show.
    QTest::qWait(50);
    QCOMPARE(f.opener.opened.size(), opened);
    if (opened)
        QCOMPARE(f.opener.opened.first(), QUrl(QString::fromLatin1(returnAddress)));
    QCOMPARE(f.finished, finished);
}

// No GUI application is needed, because opening addresses and the clipboard are fakes;
// QCoreApplication supplies the event loop that the waits run on.
QTEST_GUILESS_MAIN(TestQuickAccountPageController)
#include "tst_quick_account_page_controller.moc"
