/*
 * Checks the home page's controller: its name helpers on bare JSON records, and loading, failing,
 * copying and logging out over HTTP against a local test server. Fixture joins a real Session and
 * ApiClient to that server and a fake clipboard. A test registers the answers for a path, runs
 * reload() to its end with QCoro::waitFor and reads the page's state. Several tests reload more
 * than once, because a failed load keeps the user already shown and a newer load makes an older
 * one count for nothing.
 */
#include "api_client.h"
#include "fake_platform.h"
#include "home_page_controller.h"
#include "memory_stores.h"
#include "session.h"
#include "test_http_server.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace tesmo;
using namespace tesmo::fakes;
using namespace tesmo::test;

namespace {
// The order of the members matters: the page comes after the client, and the client after the
// session and the server. Destruction runs backwards, so nothing outlives what it was built from.
struct Fixture
{
    Fixture()
    {
        // A QVERIFY would only leave the constructor and let the test run on with a null client
        // and page, so a failure ends the program instead.
        if (!server.listen())
            qFatal("test server cannot listen");
        // Made in the body and not in an initializer, because the base URL is asked for only once
        // the server listens.
        client = std::make_unique<ApiClient>(session, server.baseUrl());
        page = std::make_unique<HomePageController>(*client, clipboard);
    }
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    // The tokens turn up again in the tests: "a1" as the bearer token of the user request, "r1" in
    // the body of the logout request.
    Session session{store, preferences, QStringLiteral("a1"), QStringLiteral("r1"),
                    QDateTime::currentDateTime()};
    TestHttpServer server;
    FakeClipboard clipboard;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<HomePageController> page;
};

const QByteArray mePath = "/api/v1/me";
// The spaces around the name are deliberate: loadsTheUser expects "Ann", so trimming is checked on
// the loaded record too.
const QByteArray user = R"({"data":{"account":"8823019945","display_name":" Ann ",
                                     "email":"ann@example.com"}})";
} // namespace

class HomePageControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displayName_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("trimmed display name") << QByteArray(R"({"display_name":" Ann "})") << "Ann"
                                              << "A";
        QTest::newRow("blank name: e-mail")
            << QByteArray(R"({"display_name":"  ","email":"ann@x.io"})") << "ann"
            << "a";
        QTest::newRow("e-mail without at sign") << QByteArray(R"({"email":"ann"})") << "ann"
                                                << "a";
        // The part before the at sign is empty here and stays the name; only the initial falls
        // back to "T". The general user name is used when there is no e-mail at all, as in the
        // next row.
        QTest::newRow("e-mail starting with at sign") << QByteArray(R"({"email":"@x.io"})") << ""
                                                      << "T";
        QTest::newRow("nothing") << QByteArray(R"({"display_name":null,"email":null})")
                                 << "Tesmo用户"
                                 << "T";
        // The emoji takes two UTF-16 units in a QString, so taking just the first QChar as the
        // initial would give half a character.
        QTest::newRow("emoji stays whole") << QByteArray(R"({"display_name":"😀 joy"})") << "😀 joy"
                                           << "😀";
        QTest::newRow("chinese") << QByteArray(R"({"display_name":"小明"})") << "小明"
                                 << "小";
    }
    void displayName()
    {
        QFETCH(QByteArray, user);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        const QJsonObject record = QJsonDocument::fromJson(user).object();
        QCOMPARE(HomePageController::displayNameOf(record), name);
        QCOMPARE(HomePageController::initialOf(name), initial);
    }

    void loadsTheUser()
    {
        Fixture f;
        f.server.route("GET", mePath, Answer::json(200, user));
        // The page counts as loading before the first reload() is even called, so it is never seen
        // as loaded without a user.
        QVERIFY(f.page->isLoading());
        QCoro::waitFor(f.page->reload());
        QVERIFY(!f.page->isLoading());
        QVERIFY(!f.page->hasFailed());
        QCOMPARE(f.page->account(), QStringLiteral("8823019945"));
        QCOMPARE(f.page->displayName(), QStringLiteral("Ann"));
        QCOMPARE(f.page->email(), QStringLiteral("ann@example.com"));
        QCOMPARE(f.server.requests(mePath).first().header("Authorization"), "Bearer a1");
    }

    void failedLoadShowsTheReason_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The text from the error object in the body is shown as it is; without one, as in the
        // next row, the status is put into a general message, so 502 gives "请求失败 (502)".
        QTest::newRow("service message")
            << true << QByteArray(R"({"error":{"message":"服务维护中"}})") << 503 << "服务维护中";
        QTest::newRow("no message") << true << QByteArray() << 502 << "请求失败 (502)";
        // The body and the status 0 are not used in this row, since the server refuses the
        // connection and never answers.
        QTest::newRow("cannot connect")
            << false << QByteArray() << 0 << "无法连接Tesmo服务，请检查网络与 API 地址";
    }
    void failedLoadShowsTheReason()
    {
        QFETCH(bool, reachable);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);

        Fixture f;
        if (reachable)
            f.server.route("GET", mePath, Answer::json(status, body));
        else
            f.server.refuse();
        QCoro::waitFor(f.page->reload());
        QVERIFY(f.page->hasFailed());
        QVERIFY(!f.page->isLoading());
        QCOMPARE(f.page->errorMessage(), message);
    }

    void malformedAnswerIsAFailureToo()
    {
        Fixture f;
        // The status is 200, but "data" holds an array where the user object belongs. The load has
        // to end in the failed state, not pass as a user without fields.
        f.server.route("GET", mePath, Answer::json(200, QByteArray(R"({"data":[1]})")));
        QCoro::waitFor(f.page->reload());
        QVERIFY(f.page->hasFailed());
        QVERIFY(!f.page->errorMessage().isEmpty());
    }

    void failedReloadKeepsTheUserAndRetryClearsTheError()
    {
        Fixture f;
        // The answers are used up in turn, one for each reload. A reload that asked again by
        // itself after the 500 would take the third answer, and hasFailed() below would be false.
        f.server.route("GET", mePath,
                       QList<Answer>{Answer::json(200, user), Answer::json(500, QByteArray()),
                                     Answer::json(200, user)});
        QCoro::waitFor(f.page->reload());
        QCoro::waitFor(f.page->reload());
        QVERIFY(f.page->hasFailed());
        QCOMPARE(f.page->account(), QStringLiteral("8823019945"));
        QCoro::waitFor(f.page->reload());
        QVERIFY(!f.page->hasFailed());
        QVERIFY(f.page->errorMessage().isEmpty());
    }

    void onlyTheNewestLoadCounts()
    {
        Fixture f;
        f.server.route("GET", mePath, QList<Answer>{Answer::hold(), Answer::json(200, user)});
        auto older = f.page->reload();
        // Waits until the first request has reached the server, so that the held answer belongs to
        // the older load. Otherwise the newer request could arrive first and be the one that
        // hangs.
        QTRY_COMPARE(f.server.exchanges(mePath).size(), 1);
        QCoro::waitFor(f.page->reload());
        QCOMPARE(f.page->displayName(), QStringLiteral("Ann"));

        // Made after the newer load has finished, so it counts only what the late answer to the
        // older one sets off.
        QSignalSpy changed(f.page.get(), &HomePageController::changed);
        f.server.exchanges(mePath).first()->respond(Answer::json(500, QByteArray()));
        // The overtaken load still has to run to its end; it just may not signal a change or turn
        // the page to failed.
        QCoro::waitFor(older);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!f.page->hasFailed());
    }

    void copyAccount()
    {
        Fixture f;
        QSignalSpy notice(f.page.get(), &HomePageController::notice);
        f.page->copyAccount(); // before the user is known: an empty text
        f.server.route("GET", mePath, Answer::json(200, user));
        QCoro::waitFor(f.page->reload());
        f.page->copyAccount();
        QCOMPARE(f.clipboard.texts, (QStringList{"", "8823019945"}));
        // The copy with nothing to copy gives a notice too, so two calls make two notices.
        QCOMPARE(notice.size(), 2);
        QCOMPARE(notice.last().first().toString(), QStringLiteral("Tesmo号已复制"));
    }

    void logoutEndsTheSession()
    {
        Fixture f;
        f.server.route("POST", "/api/v1/auth/logout", Answer::json(200, QByteArray("{}")));
        // logout() is not awaited, so the session's signal is what tells that it has finished. The
        // spy has to exist before the call to miss nothing.
        QSignalSpy changed(&f.session, &Session::changed);
        f.page->logout();
        QVERIFY(changed.wait());
        QVERIFY(!f.session.isSignedIn());
        // The session is signed out by now, so the token in the request must have been taken from
        // it before it was cleared.
        QCOMPARE(f.server.requests("/api/v1/auth/logout")
                     .first()
                     .json()
                     .value("refresh_token")
                     .toString(),
                 QStringLiteral("r1"));
    }
};

QTEST_MAIN(HomePageControllerTest)
#include "tst_home_page_controller.moc"
