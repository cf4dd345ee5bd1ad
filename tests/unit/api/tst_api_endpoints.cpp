/*
 * Runs the client's service calls against a scripted loopback server and checks both directions:
 * the method, target, body and Authorization header that go out, and the value, error or session
 * change that comes of the answer. Where a test has rows, its _data function fills the columns and
 * its partner fetches one row, makes the call, waits for it and compares. A row starts with a new
 * fixture that is signed in with a1 and r1; tests that need another starting state replace it
 * before they set routes. The log test also changes process-wide logging and has to put it back.
 */
#include "api_fixture.h"
#include "platform/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <functional>

using namespace tesmo;
using namespace tesmo::test;

namespace {

using Call = std::function<QCoro::Task<>(ApiClient &)>;

AuthorizationRequest authorizationRequest()
{
    const auto parsed = AuthorizationRequest::tryParse(QUrl(QStringLiteral(
        "tesmo://authorize?client_id=demo%2F..%2Fapp&redirect_uri=https%3A%2F%2Fexample.com%2Fcb"
        "%3Fx%3D1&state=s1&code_challenge=abc&code_challenge_method=S256&mode=quick_create"
        "&username=alice")));
    // QVERIFY cannot be used here: it returns without a value, and this function has to return a
    // request. qFatal ends the run instead.
    if (!parsed)
        qFatal("the sample authorization link does not parse");
    return *parsed;
}

// The rows of requests() share one column type, so a call's typed result has to go. T must be
// named by the caller, because a lambda is not a std::function and nothing can be deduced from it.
template <typename T> Call ignoring(std::function<QCoro::Task<T>(ApiClient &)> call)
{
    // The captured call lives in the lambda object, not in the coroutine's frame. Whoever starts
    // the task must therefore keep the Call alive until the task has ended, as requests() does
    // with its local.
    return [call](ApiClient &client) -> QCoro::Task<> { co_await call(client); };
}

// The extra key is one the session has no use for; loginStoresTokens looks for it in the returned
// data.
const QByteArray tokens = R"({"data":{"access_token":"a2","refresh_token":"r2","extra":1}})";

} // namespace

// Qt Test calls init and cleanup around each row, not just around each function, so no row sees
// the requests, routes or tokens of another.
class TestApiEndpoints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { f = std::make_unique<ApiFixture>(); }
    // Runs after a failed check too. The fixture's members go in reverse order, so the client is
    // destroyed before the server, the session and the timers it was given.
    void cleanup() { f.reset(); }

    void requests_data();
    void requests();
    void dotSegmentIdsAreRefused_data();
    void dotSegmentIdsAreRefused();
    void loginStoresTokens();
    void loginStoresNothingOnMalformedAnswer();
    void logLinesAreSilentAndCarryNoSecrets();
    void logoutAlwaysSignsOut_data();
    void logoutAlwaysSignsOut();
    void messagePage_data();
    void messagePage();
    void quickAccountResult_data();
    void quickAccountResult();
    void clientApplication_data();
    void clientApplication();
    void authorizeApplicationResult();

private:
    // Held by pointer so that a test can swap in a fixture with other tokens. Spies and routes
    // belong to one fixture and must be made after the swap.
    std::unique_ptr<ApiFixture> f;
};

// One row for each kind of call: what to call, what the server answers, and what must have
// arrived. The target is compared as raw bytes, so the order of query parameters and the form of
// each escape count.
void TestApiEndpoints::requests_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("authenticated");

    const QByteArray empty = R"({"data":{}})";
    // A page needs at least an empty list: without data the answer would be a FormatError, as
    // messagePage_data shows.
    const QByteArray page = R"({"data":[]})";
    // Serves two calls. The quick account call requires the account, while authorizeApplication
    // does without it.
    const QByteArray redirect =
        R"({"data":{"redirect_to":"https://example.com/cb?code=1","account":"1"}})";

    // The blanks around the password must arrive as typed. With no display name the key is left
    // out altogether.
    QTest::newRow("login") << ignoring<QJsonObject>([](ApiClient &c) {
        return c.login(QStringLiteral("alice"), QStringLiteral(" pw "), std::nullopt,
                       ApiClient::Login::SignIn);
    }) << tokens << QByteArray("POST")
                           << QByteArray("/api/v1/auth/login")
                           << QByteArray(R"({"login":"alice","password":" pw "})") << false;
    // An empty display name is still a given one, so the key is sent with an empty text.
    // Registering also sends the first argument as email instead of login.
    QTest::newRow("register, empty display name")
        << ignoring<QJsonObject>([](ApiClient &c) {
               return c.login(QStringLiteral("a@b.c"), QStringLiteral("pw"), QString(),
                              ApiClient::Login::Register);
           })
        << tokens << QByteArray("POST") << QByteArray("/api/v1/auth/register")
        << QByteArray(R"({"display_name":"","email":"a@b.c","password":"pw"})") << false;
    QTest::newRow("login with display name")
        << ignoring<QJsonObject>([](ApiClient &c) {
               return c.login(QStringLiteral("alice"), QStringLiteral("pw"),
                              QStringLiteral("爱丽丝"), ApiClient::Login::SignIn);
           })
        << tokens << QByteArray("POST") << QByteArray("/api/v1/auth/login")
        << QByteArray(R"({"display_name":"爱丽丝","login":"alice","password":"pw"})") << false;
    // The refresh token comes from the session, here r1, and travels in the body; the access token
    // is not sent.
    QTest::newRow("logout") << Call([](ApiClient &c) { return c.logout(); }) << QByteArray("{}")
                            << QByteArray("POST") << QByteArray("/api/v1/auth/logout")
                            << QByteArray(R"({"refresh_token":"r1"})") << false;
    QTest::newRow("me") << ignoring<User>([](ApiClient &c) { return c.me(); }) << empty
                        << QByteArray("GET") << QByteArray("/api/v1/me") << QByteArray() << true;
    QTest::newRow("messages, first page")
        << ignoring<MessagePage>([](ApiClient &c) { return c.messages({}); }) << page
        << QByteArray("GET") << QByteArray("/api/v1/messages?page=1&page_size=20") << QByteArray()
        << true;
    // Both texts are trimmed at the ends and keep their inner spaces, which become plus signs: "
    // CI & CD/部署 " is sent as CI+%26+CD%2F%E9%83%A8%E7%BD%B2. An unescaped & would start a new
    // parameter.
    QTest::newRow("messages, every filter")
        << ignoring<MessagePage>([](ApiClient &c) {
               return c.messages({.page = 3,
                                  .level = QStringLiteral("warning"),
                                  .query = QStringLiteral("  你好 world\t"),
                                  .source = QStringLiteral(" CI & CD/部署 "),
                                  .unreadOnly = true});
           })
        << page << QByteArray("GET")
        << QByteArray("/api/v1/messages?page=3&page_size=20&unread_only=true"
                      "&q=%E4%BD%A0%E5%A5%BD+world&source=CI+%26+CD%2F%E9%83%A8%E7%BD%B2"
                      "&level=warning")
        << QByteArray() << true;
    // Trimming leaves nothing of these texts, so q and source are dropped rather than sent empty.
    QTest::newRow("messages, blank texts left out") << ignoring<MessagePage>([](ApiClient &c) {
        return c.messages(
            {.page = 2, .query = QStringLiteral("   "), .source = QStringLiteral(" \t ")});
    }) << page << QByteArray("GET") << QByteArray("/api/v1/messages?page=2&page_size=20")
                                                    << QByteArray() << true;
    QTest::newRow("markRead") << Call([](ApiClient &c) { return c.markRead(QStringLiteral("m1")); })
                              << QByteArray("{}") << QByteArray("POST")
                              << QByteArray("/api/v1/messages/m1/read") << QByteArray("null")
                              << true;
    // Without the escaped slashes a server resolving the dots would walk up from messages and end
    // at /api/auth/logout/read.
    QTest::newRow("markRead, id with slashes stays one segment")
        << Call([](ApiClient &c) { return c.markRead(QStringLiteral("../../auth/logout")); })
        << QByteArray("{}") << QByteArray("POST")
        << QByteArray("/api/v1/messages/..%2F..%2Fauth%2Flogout/read") << QByteArray("null")
        << true;
    // In a path a space becomes %20, not the plus sign used in the query. The ?, # and % must be
    // escaped as well, or the id would end early or be decoded into something else.
    QTest::newRow("deleteMessage")
        << Call([](ApiClient &c) { return c.deleteMessage(QStringLiteral("a/b?c#d %")); })
        << QByteArray("{}") << QByteArray("DELETE")
        << QByteArray("/api/v1/messages/a%2Fb%3Fc%23d%20%25") << QByteArray() << true;
    // The application is looked up before anyone signs in, so no token goes along. The slashes in
    // the client id stay escaped inside one segment.
    QTest::newRow("authorizationApplication")
        << ignoring<ClientApplication>(
               [](ApiClient &c) { return c.authorizationApplication(authorizationRequest()); })
        << empty << QByteArray("GET")
        << QByteArray("/oauth/v1/applications/demo%2F..%2Fapp?redirect_uri=") +
               QUrl::toPercentEncoding(authorizationRequest().redirectUriText())
        << QByteArray() << false;
    // The expected body is built by the request's own toJson, so this row proves that the call
    // sends that object, not which keys it has.
    QTest::newRow("authorizeApplication")
        << ignoring<QUrl>(
               [](ApiClient &c) { return c.authorizeApplication(authorizationRequest()); })
        << redirect << QByteArray("POST") << QByteArray("/api/v1/oauth/authorize")
        << QJsonDocument(authorizationRequest().toJson()).toJson(QJsonDocument::Compact) << true;
    // Unlike authorizeApplication this call carries no token: the password in the body stands for
    // the user, blanks included.
    QTest::newRow("quickAccount") << ignoring<QuickAccountResult>([](ApiClient &c) {
        return c.quickAccount(authorizationRequest(), QStringLiteral(" secret "));
    }) << redirect << QByteArray("POST")
                                  << QByteArray("/oauth/v1/quick-account")
                                  << QJsonDocument(authorizationRequest().toQuickAccountJson(
                                                       QStringLiteral(" secret ")))
                                         .toJson(QJsonDocument::Compact)
                                  << false;
}

void TestApiEndpoints::requests()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(bool, authenticated);

    // Routes are keyed by path alone, so the query is cut off first:
    // /api/v1/messages?page=1&page_size=20 is routed as /api/v1/messages. The escapes in the path
    // stay.
    f->server.route(method, RecordedRequest{method, target, {}, {}, 0}.path(),
                    Answer::json(200, answer));
    run(call(*f->client));

    const auto requests = f->server.requests();
    // A second request would mean a refresh or a repeat that no row calls for.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, method);
    QCOMPARE(requests[0].target, target);
    // Objects are compared once parsed, since the order of keys carries no meaning. The bodies
    // "null" and empty are compared byte by byte, which keeps the two apart.
    if (body.startsWith('{'))
        QCOMPARE(requests[0].json(), QJsonDocument::fromJson(body).object());
    else
        QCOMPARE(requests[0].body, body);
    QCOMPARE(requests[0].hasHeader("Authorization"), authenticated);
}

// A dot is left alone by percent-encoding, so these two ids would reach the server as path steps.
// The longer id in requests_data is fine, because its escaped slashes make it one ordinary
// segment.
void TestApiEndpoints::dotSegmentIdsAreRefused_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
}

void TestApiEndpoints::dotSegmentIdsAreRefused()
{
    QFETCH(QString, id);
    // URI parsers turn "%2E%2E" back into "..", so no escaping keeps these in place.
    QCOMPARE(kindOf(failureOf(f->client->markRead(id))), QStringLiteral("FormatError"));
    QCOMPARE(kindOf(failureOf(f->client->deleteMessage(id))), QStringLiteral("FormatError"));
    // The refusal has to come before anything is sent; an error after the request would be too
    // late for a delete.
    QVERIFY(f->server.requests().isEmpty());
}

void TestApiEndpoints::loginStoresTokens()
{
    // Starts signed out, so tokens found afterwards can only come from the answer.
    f = std::make_unique<ApiFixture>(std::nullopt, std::nullopt);
    f->server.route("POST", "/api/v1/auth/login", Answer::json(200, tokens));
    QSignalSpy changed(f->session.get(), &Session::changed);
    const QJsonObject data = run(f->client->login(QStringLiteral("alice"), QStringLiteral("pw"),
                                                  std::nullopt, ApiClient::Login::SignIn));
    // The caller gets the whole data object, including keys that the client itself does not read.
    QCOMPARE(data.value(QLatin1String("extra")), QJsonValue(1));
    QCOMPARE(f->session->accessToken(), std::optional<QString>(QStringLiteral("a2")));
    QCOMPARE(f->session->refreshToken(), std::optional<QString>(QStringLiteral("r2")));
    // The pair is stored as one change. Two signals would let a listener see the new access token
    // beside the old refresh token.
    QCOMPARE(changed.size(), 1);
}

// The answer has an access token but no refresh token. Half a pair must not be kept, so both the
// store and the session have to be as empty as before.
void TestApiEndpoints::loginStoresNothingOnMalformedAnswer()
{
    f = std::make_unique<ApiFixture>(std::nullopt, std::nullopt);
    f->server.route("POST", "/api/v1/auth/login",
                    Answer::json(200, R"({"data":{"access_token":"a2"}})"));
    QCOMPARE(kindOf(failureOf(f->client->login(QStringLiteral("alice"), QStringLiteral("pw"),
                                               std::nullopt, ApiClient::Login::SignIn))),
             QStringLiteral("FormatError"));
    QVERIFY(f->store.items.isEmpty());
    QVERIFY(!f->session->isSignedIn());
}

namespace {
// A Qt message handler is a plain function without a context pointer, so the lines have to be
// collected in a global.
QStringList logged;
void keepLine(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    // The category is put in front so that a failing check shows which part of the program wrote
    // the line.
    logged << QString::fromUtf8(context.category) + QLatin1Char(' ') + text;
}
} // namespace

// Takes the client through login, a refused request, a refresh and the repeat with logging
// switched on, and then searches the lines for each password, token and search text involved.
void TestApiEndpoints::logLinesAreSilentAndCarryNoSecrets()
{
    // Silent unless a rule switches the categories on.
    QVERIFY(!lcApi().isDebugEnabled() && !lcApi().isWarningEnabled());
    QVERIFY(!lcStream().isDebugEnabled() && !lcKeychain().isInfoEnabled());

    // Switches on the debug, info and warning levels of the matching categories for the whole
    // process, so it must be undone below.
    QLoggingCategory::setFilterRules(QStringLiteral("tesmo.*=true"));
    logged.clear();
    // No check may stand between here and the restoring call: a failing QVERIFY returns at once
    // and would leave this handler in place for the tests that follow.
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    f = std::make_unique<ApiFixture>(std::nullopt, std::nullopt);
    f->server.route("POST", "/api/v1/auth/login", Answer::json(200, tokens));
    // The first request is answered 401 and the next one 200, which forces a refresh in between
    // and brings a3-secret and r3-secret into play.
    f->server.route("GET", "/api/v1/messages",
                    {Answer::json(401, R"({"error":{"message":"expired"}})"),
                     Answer::json(200, R"({"data":[],"meta":{}})")});
    f->server.route("POST", "/api/v1/auth/refresh",
                    Answer::json(200, R"({"data":{"access_token":"a3-secret",)"
                                      R"("refresh_token":"r3-secret"}})"));
    run(f->client->login(QStringLiteral("alice"), QStringLiteral("pw-secret"), std::nullopt,
                         ApiClient::Login::SignIn));
    // The result is dropped, because only the log lines matter here.
    failureOf(f->client->messages(MessageQuery{.query = QStringLiteral("searched-secret")}));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    // Guards against passing on an empty list, where the search below would find nothing to object
    // to.
    QVERIFY(logged.size() >= 3);
    for (const QString &line : std::as_const(logged)) {
        for (const QString &secret :
             {QStringLiteral("pw-secret"), QStringLiteral("a2"), QStringLiteral("r2"),
              QStringLiteral("a3-secret"), QStringLiteral("r3-secret"),
              QStringLiteral("searched-secret")})
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

// A user who signs out must end up signed out whatever the service says. The service "ok" matches
// no branch of the test, so that row has no route, and it expects no request either.
void TestApiEndpoints::logoutAlwaysSignsOut_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("hasRefreshToken");
    QTest::addColumn<int>("requestCount");
    QTest::newRow("service unreachable") << "unreachable" << true << 0;
    QTest::newRow("error answer") << "500" << true << 1;
    QTest::newRow("answer not JSON") << "garbage" << true << 1;
    QTest::newRow("no refresh token, no request") << "ok" << false << 0;
}

void TestApiEndpoints::logoutAlwaysSignsOut()
{
    QFETCH(QString, service);
    QFETCH(bool, hasRefreshToken);
    QFETCH(int, requestCount);

    f = std::make_unique<ApiFixture>(QStringLiteral("a1"),
                                     hasRefreshToken ? std::optional<QString>(QStringLiteral("r1"))
                                                     : std::nullopt);
    if (service == QLatin1String("unreachable"))
        f->server.refuse();
    else if (service == QLatin1String("500"))
        f->server.route("POST", "/api/v1/auth/logout", Answer::json(500, "{}"));
    else if (service == QLatin1String("garbage"))
        f->server.route("POST", "/api/v1/auth/logout", Answer::raw(200, "<html>"));
    // Puts a token into the store by hand, so that the empty store at the end shows a removal.
    f->store.items.insert(Session::accessTokenKey, QStringLiteral("a1"));

    QSignalSpy changed(f->session.get(), &Session::changed);
    // The failures of the service must not reach the caller: logout ends without an error in each
    // row.
    QCOMPARE(kindOf(failureOf(f->client->logout())), QStringLiteral("none"));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!f->session->isSignedIn());
    QVERIFY(f->store.items.isEmpty());
    QCOMPARE(f->server.requests().size(), requestCount);
}

// Rows that end in an error carry an empty list, since the test returns before comparing numbers.
void TestApiEndpoints::messagePage_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<int>>("numbers"); // page, total, allTotal, unreadTotal, items

    // The test asks for page 2. Without meta that page is taken over and the counts are 0, which
    // gives 2, 0, 0, 0 and one item.
    QTest::newRow("no meta") << QByteArray(R"({"data":[{"id":"1"}]})") << "none"
                             << QList<int>{2, 0, 0, 0, 1};
    QTest::newRow("null meta and counts")
        << QByteArray(R"({"meta":{"page":null,"total":null},"data":[]})") << "none"
        << QList<int>{2, 0, 0, 0, 0};
    // The page named by the service wins over the one asked for: 5, not 2. The unknown key in the
    // second message does no harm.
    QTest::newRow("full meta")
        << QByteArray(
               R"({"meta":{"page":5,"page_size":20,"total":41,"all_total":90,"unread_total":3},)"
               R"("data":[{"id":"1"},{"id":"2","extra":[1]}]})")
        << "none" << QList<int>{5, 41, 90, 3, 2};
    QTest::newRow("meta not an object")
        << QByteArray(R"({"meta":[],"data":[]})") << "FormatError" << QList<int>{};
    QTest::newRow("data missing") << QByteArray(R"({"meta":{}})") << "FormatError" << QList<int>{};
    QTest::newRow("data not a list")
        << QByteArray(R"({"data":{"id":"1"}})") << "FormatError" << QList<int>{};
    QTest::newRow("count as text")
        << QByteArray(R"({"meta":{"total":"4"},"data":[]})") << "FormatError" << QList<int>{};
    // A count with a fraction is refused, not rounded.
    QTest::newRow("fractional count")
        << QByteArray(R"({"meta":{"total":1.5},"data":[]})") << "FormatError" << QList<int>{};
    // page_size is not among the numbers compared, yet a wrong type there still spoils the answer.
    QTest::newRow("page_size as text")
        << QByteArray(R"({"meta":{"page_size":"20"},"data":[]})") << "FormatError" << QList<int>{};
    // One bad entry fails the whole page; the good message before it is not returned alone.
    QTest::newRow("message not an object")
        << QByteArray(R"({"data":[{"id":"1"},7]})") << "FormatError" << QList<int>{};
}

void TestApiEndpoints::messagePage()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, kind);
    QFETCH(QList<int>, numbers);

    f->server.route("GET", "/api/v1/messages", Answer::json(200, answer));
    const auto [page, error] = outcomeOf(f->client->messages({.page = 2}));
    QCOMPARE(kindOf(error), kind);
    // After an error there is no page to look into.
    if (error)
        return;
    // The outer parentheses are needed: braces do not shield commas from the preprocessor, which
    // would read the list as several macro arguments.
    QCOMPARE((QList<int>{page->page, page->total, page->allTotal, page->unreadTotal,
                         int(page->items.size())}),
             numbers);
}

void TestApiEndpoints::quickAccountResult_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("created");

    // A missing flag means that the account existed already, so created is false and not an error.
    QTest::newRow("created absent")
        << QByteArray(R"({"redirect_to":"app://cb?code=1","account":"7"})") << "none" << false;
    QTest::newRow("created")
        << QByteArray(R"({"redirect_to":"app://cb?code=1","account":"7","created":true})") << "none"
        << true;
    QTest::newRow("account missing")
        << QByteArray(R"({"redirect_to":"app://cb"})") << "FormatError" << false;
    // The space in the host and the broken escape %zz make this no valid address.
    QTest::newRow("redirect not a URI")
        << QByteArray(R"({"redirect_to":"http://exa mple.com/%zz","account":"7"})") << "FormatError"
        << false;
    QTest::newRow("created not a boolean")
        << QByteArray(R"({"redirect_to":"app://cb","account":"7","created":"yes"})")
        << "FormatError" << false;
}

void TestApiEndpoints::quickAccountResult()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, kind);
    QFETCH(bool, created);

    // Wraps the row's data in the envelope that the service's answers share.
    f->server.route("POST", "/oauth/v1/quick-account",
                    Answer::json(200, QByteArray(R"({"data":)") + data + '}'));
    const auto [result, error] =
        outcomeOf(f->client->quickAccount(authorizationRequest(), QStringLiteral("pw")));
    QCOMPARE(kindOf(error), kind);
    if (error)
        return;
    QCOMPARE(result->redirectTo, QUrl(QStringLiteral("app://cb?code=1")));
    QCOMPARE(result->account, QStringLiteral("7"));
    QCOMPARE(result->created, created);
}

void TestApiEndpoints::clientApplication_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("both") << QByteArray(R"({"name":"小店","description":"买东西"})") << "none"
                          << std::optional<QString>(QStringLiteral("小店"))
                          << QStringLiteral("买东西");
    // An empty name and no name are different answers, hence the optional. The description has no
    // such distinction: null and absent both become an empty text.
    QTest::newRow("empty name kept apart from none")
        << QByteArray(R"({"name":""})") << "none" << std::optional<QString>(QString()) << QString();
    QTest::newRow("both null") << QByteArray(R"({"name":null,"description":null})") << "none"
                               << std::optional<QString>() << QString();
    QTest::newRow("both absent, others ignored")
        << QByteArray(R"({"id":7})") << "none" << std::optional<QString>() << QString();
    QTest::newRow("name not a text")
        << QByteArray(R"({"name":7})") << "FormatError" << std::optional<QString>() << QString();
    // The valid name does not save the answer; one wrong type fails it all.
    QTest::newRow("description not a text")
        << QByteArray(R"({"name":"a","description":[]})") << "FormatError"
        << std::optional<QString>() << QString();
}

void TestApiEndpoints::clientApplication()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, kind);
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, description);

    // The route matches only if the client id arrives with its slashes still escaped.
    f->server.route("GET", "/oauth/v1/applications/demo%2F..%2Fapp",
                    Answer::json(200, QByteArray(R"({"data":)") + data + '}'));
    const auto [application, error] =
        outcomeOf(f->client->authorizationApplication(authorizationRequest()));
    QCOMPARE(kindOf(error), kind);
    if (error)
        return;
    QCOMPARE(application->name, name);
    QCOMPARE(application->description, description);
}

// A redirect may use an app's own scheme. The second route replaces the first answer, and data
// without redirect_to must fail instead of giving an empty address.
void TestApiEndpoints::authorizeApplicationResult()
{
    f->server.route(
        "POST", "/api/v1/oauth/authorize",
        Answer::json(200, R"({"data":{"redirect_to":"myapp://done?code=xyz&state=s1"}})"));
    QCOMPARE(run(f->client->authorizeApplication(authorizationRequest())),
             QUrl(QStringLiteral("myapp://done?code=xyz&state=s1")));

    f->server.route("POST", "/api/v1/oauth/authorize", Answer::json(200, R"({"data":{}})"));
    QCOMPARE(kindOf(failureOf(f->client->authorizeApplication(authorizationRequest()))),
             QStringLiteral("FormatError"));
}

// Provides a main with a QCoreApplication, whose event loop sockets and coroutines need, but no
// window system. The moc file is included because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestApiEndpoints)
#include "tst_api_endpoints.moc"
