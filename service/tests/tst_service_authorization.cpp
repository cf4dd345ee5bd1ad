// The authorization code flow with PKCE, end to end over HTTP: authorize or
// quick-account, the code in redirect_to, and the token exchange.
#include "base/secrets.h"
#include "common/form_codec.h"
#include "service_fixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace tesmo;
using namespace tesmo::service;
using namespace tesmo::service::testing;

namespace {

const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
// RFC 7636 appendix B: the S256 challenge of the verifier above.
const QString challenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
// Has a query of its own, so the tests can check that the service adds the code and state to it
// and does not replace it.
const QString redirect = QStringLiteral("clientapp://cb?from=desktop");

// A valid request by default; tests change one part of it. The state holds a space and a slash so
// that it only comes back intact if it is escaped and unescaped properly.
QJsonObject authorizeBody(const QString &clientId, const QString &redirectUri = redirect,
                          const QString &method = QStringLiteral("S256"))
{
    return {{QStringLiteral("client_id"), clientId},
            {QStringLiteral("redirect_uri"), redirectUri},
            {QStringLiteral("state"), QStringLiteral("st ate/1")},
            {QStringLiteral("code_challenge"), challenge},
            {QStringLiteral("code_challenge_method"), method}};
}

// Gives an empty string both when the query cannot be decoded and when the name is missing, so
// callers that need a value check for it.
QString queryValue(const QUrl &url, const QString &name)
{
    // The query is taken still encoded and split before it is decoded; decoded first, an escaped
    // "&" inside a value would look like the start of another pair.
    const auto pairs =
        form_codec::decode(url.query(QUrl::FullyEncoded).toUtf8()).value_or(FormPairs());
    return form_codec::value(pairs, name).value_or(QString());
}

} // namespace

// Each test that needs a service starts its own, so accounts, codes and the moved clock are not
// shared and the order of the tests does not matter.
class ServiceAuthorizationTest : public QObject
{
    Q_OBJECT

private:
    // Redeems a code at the token endpoint, which takes a form and not JSON. The defaults match
    // what authorizeBody() asked for, so a test passes only the binding it wants to be wrong.
    HttpResponse exchange(ServiceFixture &f, const QString &code, const QString &clientId,
                          const QString &codeVerifier = verifier,
                          const QString &redirectUri = redirect,
                          const QString &grant = QStringLiteral("authorization_code"))
    {
        const QByteArray form =
            form_codec::encode({{QStringLiteral("grant_type"), grant},
                                {QStringLiteral("code"), code},
                                {QStringLiteral("redirect_uri"), redirectUri},
                                {QStringLiteral("client_id"), clientId},
                                {QStringLiteral("code_verifier"), codeVerifier}})
                .toLatin1();
        return f.send("POST", QStringLiteral("/oauth/v1/token"), form,
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
    }

    // Approves the application for the signed-in user and returns the code from redirect_to. A
    // refusal is logged and gives an empty string, which the exchange would then refuse.
    QString authorize(ServiceFixture &f, const Tokens &t, const QString &clientId)
    {
        const auto r = f.json("POST", QStringLiteral("/api/v1/oauth/authorize"),
                              authorizeBody(clientId), t.access);
        if (r.status != 200)
            qWarning() << r.body;
        return queryValue(QUrl(r.data().value(QStringLiteral("redirect_to")).toString()),
                          QStringLiteral("code"));
    }

private Q_SLOTS:
    void s256MatchesTheRfcExample()
    {
        // No service is started in this test, so it initialises the secrets itself.
        QVERIFY(secrets::initialize());
        QCOMPARE(secrets::s256(verifier), challenge);
    }

    // Follows one code through its whole life: issued, redeemed, its token used, and the code
    // presented a second time.
    void codeIsExchangedOnceWithTheRightVerifier()
    {
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto app = f.addApplication({redirect});

        const auto r = f.json("POST", QStringLiteral("/api/v1/oauth/authorize"),
                              authorizeBody(app.clientId), t.access);
        QCOMPARE(r.status, 200);
        const QUrl to(r.data().value(QStringLiteral("redirect_to")).toString());
        QCOMPARE(to.scheme(), QStringLiteral("clientapp"));
        QCOMPARE(to.host(), QStringLiteral("cb"));
        // The registered address's own query survives beside the added state and code.
        QCOMPARE(queryValue(to, QStringLiteral("from")), QStringLiteral("desktop"));
        QCOMPARE(queryValue(to, QStringLiteral("state")), QStringLiteral("st ate/1"));
        const QString code = queryValue(to, QStringLiteral("code"));
        // At least 43 characters, the length of 32 bytes in base64url without padding.
        QVERIFY(code.size() >= 43);

        const auto ok = exchange(f, code, app.clientId);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.json.value(QStringLiteral("account")).toString(), t.account);
        QCOMPARE(ok.json.value(QStringLiteral("token_type")).toString(), QStringLiteral("Bearer"));
        // One hour; the expiry test further down moves the clock by 3601 seconds to step just past
        // it.
        QCOMPARE(ok.json.value(QStringLiteral("expires_in")).toInt(), 3600);
        // RFC 6749 asks for both headers on a token response, so that no cache keeps the token.
        QCOMPARE(ok.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(ok.header("Pragma"), QByteArray("no-cache"));
        const QString clientToken = ok.json.value(QStringLiteral("access_token")).toString();
        QVERIFY(clientToken.size() >= 43);

        // The application's token reads the account number and nothing else.
        const auto info = f.get(QStringLiteral("/oauth/v1/userinfo"), clientToken);
        QCOMPARE(info.status, 200);
        // Compares the whole object, so any further member in the answer fails the test.
        QCOMPARE(info.json, (QJsonObject{{QStringLiteral("account"), t.account}}));
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), clientToken).status, 401);
        QCOMPARE(f.get(QStringLiteral("/api/v1/messages"), clientToken).status, 401);

        // Presented again, the code is refused and what it gave is withdrawn.
        const auto again = exchange(f, code, app.clientId);
        QCOMPARE(again.status, 400);
        QCOMPARE(again.json.value(QStringLiteral("error")).toString(),
                 QStringLiteral("invalid_grant"));
        QCOMPARE(f.get(QStringLiteral("/oauth/v1/userinfo"), clientToken).status, 401);
    }

    // Addresses registered as people type them: the client sends the normal
    // form, the application may send its own text to the token endpoint.
    void typedReturnAddressCompletesTheLoop_data()
    {
        // The first column is what the application registers and later sends to the token
        // endpoint, the second what the client sends when authorizing.
        QTest::addColumn<QString>("registered");
        QTest::addColumn<QString>("normal");
        // Scheme and host go to lower case, 443 is dropped as the default port of https, and
        // "/a/./cb" becomes "/a/cb".
        QTest::newRow("case, default port, dot segment")
            << QStringLiteral("HTTPS://App.Example:443/a/./cb")
            << QStringLiteral("https://app.example/a/cb");
        // The first CB is the host and goes to lower case; in the path, "/x/../cb" becomes "/cb".
        // The query stays as it is.
        QTest::newRow("private scheme with a query")
            << QStringLiteral("ClientApp://CB/x/../cb?from=desktop")
            << QStringLiteral("clientapp://cb/cb?from=desktop");
    }
    void typedReturnAddressCompletesTheLoop()
    {
        QFETCH(QString, registered);
        QFETCH(QString, normal);
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto app = f.addApplication({registered});

        // The address is itself a query value here, so it is percent-encoded; otherwise its own
        // "?" and "=" would mix with the request's query.
        const QString info =
            QStringLiteral("/oauth/v1/applications/%1?redirect_uri=%2")
                .arg(app.clientId, QString::fromLatin1(QUrl::toPercentEncoding(normal)));
        QCOMPARE(f.get(info, t.access).status, 200);
        const auto r = f.json("POST", QStringLiteral("/api/v1/oauth/authorize"),
                              authorizeBody(app.clientId, normal), t.access);
        QCOMPARE(r.status, 200);
        const QUrl to(r.data().value(QStringLiteral("redirect_to")).toString());
        // The query is left out of the comparison because the service has added the code and state
        // to it.
        QCOMPARE(to.adjusted(QUrl::RemoveQuery).toString(),
                 QUrl(normal).adjusted(QUrl::RemoveQuery).toString());
        const QString code = queryValue(to, QStringLiteral("code"));
        // The code was issued for the normal form and is redeemed with the typed text, so the
        // service has to compare the two in normal form; a plain text comparison would answer
        // invalid_grant.
        const auto ok = exchange(f, code, app.clientId, verifier, registered);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.json.value(QStringLiteral("account")).toString(), t.account);
    }

    // A database from before: its addresses are stored as typed, and the
    // service brings them to normal form when it starts.
    void storedAddressesAreNormalisedAtStart()
    {
        QTemporaryDir dir;
        QString database = testDatabase();
        // A database in memory would be gone with the first service, so a file takes its place. A
        // PostgreSQL schema outlasts the service and is used as it is.
        if (database == QLatin1String(":memory:"))
            database = dir.filePath(QStringLiteral("t.db"));
        const QString typed = QStringLiteral("HTTPS://App.Example:443/a/./cb");
        {
            // The block ends the first service before the second one opens the same database.
            ServiceFixture f(database);
            // Goes straight to the store and not through the fixture's addApplication(), so that
            // the address is kept just as typed.
            QVERIFY(f.server().store().applications().create(
                {QStringLiteral("app_old"), QStringLiteral("旧应用"), QString()}, {typed},
                secrets::tokenHash(QStringLiteral("tsk_old")), f.server().now()));
        }
        ServiceFixture f(database);
        // Checked before any request is made, so the change can only have come from starting the
        // service.
        QCOMPARE(f.server().store().applications().redirectUris(QStringLiteral("app_old")),
                 QStringList{QStringLiteral("https://app.example/a/cb")});
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto r = f.json(
            "POST", QStringLiteral("/api/v1/oauth/authorize"),
            authorizeBody(QStringLiteral("app_old"), QStringLiteral("https://app.example/a/cb")),
            t.access);
        QCOMPARE(r.status, 200);
    }

    void userinfoRefusesOtherTokens_data()
    {
        // "access" and "expired" are not tokens but markers, which the test replaces with real
        // ones once its service is running; the other rows are sent as they stand.
        QTest::addColumn<QString>("token");
        QTest::newRow("none") << QString();
        // As long as the shortest real token the tests accept, so it is refused for being unknown
        // and not for its length.
        QTest::newRow("unknown") << QStringLiteral("x").repeated(43);
        QTest::newRow("the user's own sign-in") << QStringLiteral("access");
        QTest::newRow("expired") << QStringLiteral("expired");
    }

    void userinfoRefusesOtherTokens()
    {
        QFETCH(QString, token);
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto app = f.addApplication({redirect});
        if (token == QLatin1String("access")) {
            token = t.access;
        } else if (token == QLatin1String("expired")) {
            // A real application token, obtained through the full flow, so that nothing but its
            // age is wrong with it.
            token = exchange(f, authorize(f, t, app.clientId), app.clientId)
                        .json.value(QStringLiteral("access_token"))
                        .toString();
            QVERIFY(!token.isEmpty());
            // One second more than the 3600 the token response promises.
            f.advance(3601);
        }
        const auto r = f.get(QStringLiteral("/oauth/v1/userinfo"), token);
        QCOMPARE(r.status, 401);
        // All rows get the same answer, the one without a token included, so it does not tell why
        // a token was refused.
        QCOMPARE(r.header("WWW-Authenticate"), QByteArray("Bearer error=\"invalid_token\""));
        QCOMPARE(r.json.value(QStringLiteral("error")).toString(), QStringLiteral("invalid_token"));
        QVERIFY(!r.json.contains(QStringLiteral("account")));
    }

    void bindingsAreChecked_data()
    {
        // Names the one part of the exchange that the test spoils; the second column is the OAuth
        // error code expected for it.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong verifier")
            << QStringLiteral("verifier") << QStringLiteral("invalid_grant");
        QTest::newRow("other client")
            << QStringLiteral("client") << QStringLiteral("invalid_grant");
        QTest::newRow("other redirect")
            << QStringLiteral("redirect") << QStringLiteral("invalid_grant");
        QTest::newRow("expired") << QStringLiteral("expired") << QStringLiteral("invalid_grant");
        QTest::newRow("unknown code") << QStringLiteral("code") << QStringLiteral("invalid_grant");
        QTest::newRow("other grant type")
            << QStringLiteral("grant") << QStringLiteral("unsupported_grant_type");
        QTest::newRow("malformed verifier")
            << QStringLiteral("short") << QStringLiteral("invalid_request");
    }

    void bindingsAreChecked()
    {
        QFETCH(QString, what);
        QFETCH(QString, error);
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        // Both addresses belong to the application, so the "redirect" row sends one that is
        // registered but is not the one this code was issued for.
        const auto app = f.addApplication({redirect, QStringLiteral("clientapp://other")});
        // Has the same redirect URI as the first application, which leaves the client id as the
        // only thing wrong in the "client" row.
        const auto other = f.addApplication({redirect});
        const QString code = authorize(f, t, app.clientId);
        QVERIFY(!code.isEmpty());

        // Everything starts out right, and each row then changes a single value, so the error can
        // only come from that one.
        QString clientId = app.clientId, codeVerifier = verifier, redirectUri = redirect,
                grant = QStringLiteral("authorization_code"), presented = code;
        // Changing the first letter from "d" to "e" keeps the verifier well formed at 43
        // characters, so it fails the challenge with invalid_grant. "abc" is too short to be a
        // verifier at all and gives invalid_request. The expired row waits 601 seconds, one more
        // than ten minutes.
        if (what == QLatin1String("verifier"))
            codeVerifier = QString(verifier).replace(0, 1, u'e');
        else if (what == QLatin1String("client"))
            clientId = other.clientId;
        else if (what == QLatin1String("redirect"))
            redirectUri = QStringLiteral("clientapp://other");
        else if (what == QLatin1String("expired"))
            f.advance(10 * 60 + 1);
        else if (what == QLatin1String("code"))
            presented = QStringLiteral("an-unknown-code-of-the-same-length-as-real-ones");
        else if (what == QLatin1String("grant"))
            grant = QStringLiteral("password");
        else if (what == QLatin1String("short"))
            codeVerifier = QStringLiteral("abc");

        const auto r = exchange(f, presented, clientId, codeVerifier, redirectUri, grant);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json.value(QStringLiteral("error")).toString(), error);
        QVERIFY(!r.json.value(QStringLiteral("error_description")).toString().isEmpty());
        // The second try has every binding right and must still fail. The unknown-code row is left
        // out because the real code was never presented there, and the rows with other errors are
        // not checked for this.
        if (error == QLatin1String("invalid_grant") && what != QLatin1String("code")) {
            // A code presented with a wrong binding is spent.
            QCOMPARE(exchange(f, code, app.clientId).status, 400);
        }
    }

    void authorizeRefusesBadRequests_data()
    {
        // The member to change in a valid request. A null value, as in "no method", means that the
        // member is removed and not sent as null.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("plain method") << QStringLiteral("code_challenge_method")
                                      << QJsonValue(QStringLiteral("plain")) << 400;
        // The method name is compared with its letter case, so "s256" is not taken for "S256".
        QTest::newRow("lower-case s256")
            << QStringLiteral("code_challenge_method") << QJsonValue(QStringLiteral("s256")) << 400;
        QTest::newRow("no method")
            << QStringLiteral("code_challenge_method") << QJsonValue() << 400;
        QTest::newRow("short challenge")
            << QStringLiteral("code_challenge") << QJsonValue(QStringLiteral("abc")) << 400;
        QTest::newRow("empty state")
            << QStringLiteral("state") << QJsonValue(QStringLiteral("")) << 400;
        // A number must be refused and not turned into the text "5".
        QTest::newRow("state a number") << QStringLiteral("state") << QJsonValue(5) << 400;
        // The only row with 404: the application does not exist, while in the others a value is
        // wrong.
        QTest::newRow("unknown client")
            << QStringLiteral("client_id") << QJsonValue(QStringLiteral("nobody")) << 404;
        QTest::newRow("unregistered redirect")
            << QStringLiteral("redirect_uri") << QJsonValue(QStringLiteral("clientapp://evil"))
            << 400;
        QTest::newRow("redirect prefix") << QStringLiteral("redirect_uri")
                                         << QJsonValue(QStringLiteral("clientapp://cb")) << 400;
    }

    void authorizeRefusesBadRequests()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(int, status);
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto app = f.addApplication({redirect});
        QJsonObject body = authorizeBody(app.clientId);
        if (value.isNull())
            body.remove(member);
        else
            body.insert(member, value);
        const auto r = f.json("POST", QStringLiteral("/api/v1/oauth/authorize"), body, t.access);
        QCOMPARE(r.status, status);
        QVERIFY(!r.errorMessage().isEmpty());
        // A refusal carries no data at all, so no redirect_to and no code can slip out with it.
        QVERIFY(!r.json.contains(QStringLiteral("data")));

        // The same request without a sign-in is refused before anything else.
        QCOMPARE(
            f.json("POST", QStringLiteral("/api/v1/oauth/authorize"), authorizeBody(app.clientId))
                .status,
            401);
    }

    // One route does two things: an unused name creates an account, and a known name is a sign-in.
    // The status, 201 or 200, and the "created" member tell them apart.
    void quickAccountCreatesThenVerifies()
    {
        ServiceFixture f;
        const auto app = f.addApplication({redirect});
        // An undefined e-mail leaves the member out of the body altogether, which differs from
        // sending it as null.
        auto quick = [&](const QString &username, const QString &password,
                         const QJsonValue &email = QJsonValue(QJsonValue::Undefined)) {
            QJsonObject body = authorizeBody(app.clientId);
            body.insert(QStringLiteral("username"), username);
            if (!email.isUndefined())
                body.insert(QStringLiteral("email"), email);
            body.insert(QStringLiteral("password"), password);
            return f.json("POST", QStringLiteral("/oauth/v1/quick-account"), body);
        };

        const auto created = quick(QStringLiteral("new.user"), QStringLiteral("password-1"),
                                   QStringLiteral("new@example.org"));
        QCOMPARE(created.status, 201);
        QCOMPARE(created.data().value(QStringLiteral("created")).toBool(), true);
        const QString account = created.data().value(QStringLiteral("account")).toString();
        QCOMPARE(account.size(), 10);
        const QString code =
            queryValue(QUrl(created.data().value(QStringLiteral("redirect_to")).toString()),
                       QStringLiteral("code"));
        // The code from quick-account works at the token endpoint like one from authorize, though
        // the user never signed in separately.
        const auto exchanged = exchange(f, code, app.clientId);
        QCOMPARE(exchanged.status, 200);
        QCOMPARE(exchanged.json.value(QStringLiteral("account")).toString(), account);

        // The same name again is a sign-in with that account's password.
        const auto again = quick(QStringLiteral("NEW.user"), QStringLiteral("password-1"));
        // "NEW.user" finds the account made as "new.user", so names are matched without regard to
        // letter case; otherwise this would be 201 with a second account.
        QCOMPARE(again.status, 200);
        QCOMPARE(again.data().value(QStringLiteral("created")).toBool(), false);
        QCOMPARE(again.data().value(QStringLiteral("account")).toString(), account);
        const auto wrong = quick(QStringLiteral("new.user"), QStringLiteral("password-2"));
        QCOMPARE(wrong.status, 401);
        // A wrong password on an existing name must not yield a return address, since that would
        // carry a code for someone else's account.
        QVERIFY(!wrong.data().contains(QStringLiteral("redirect_to")));

        // The new account signs in normally by name and by e-mail.
        for (const QString &login :
             {QStringLiteral("new.user"), QStringLiteral("new@example.org")}) {
            const auto r = f.json("POST", QStringLiteral("/api/v1/auth/login"),
                                  {{QStringLiteral("login"), login},
                                   {QStringLiteral("password"), QStringLiteral("password-1")}});
            QCOMPARE(r.status, 200);
        }

        // Five refusals follow, each with one thing wrong: the name "ab", the name "_abc", the
        // password "short", an e-mail without "@", and an e-mail that belongs to "new.user". The
        // last is a conflict, 409, and not a malformed request.
        QCOMPARE(quick(QStringLiteral("ab"), QStringLiteral("password-1")).status, 400);
        QCOMPARE(quick(QStringLiteral("_abc"), QStringLiteral("password-1")).status, 400);
        QCOMPARE(quick(QStringLiteral("other"), QStringLiteral("short")).status, 400);
        QCOMPARE(
            quick(QStringLiteral("other"), QStringLiteral("password-1"), QStringLiteral("no-at"))
                .status,
            400);
        QCOMPARE(quick(QStringLiteral("other"), QStringLiteral("password-1"),
                       QStringLiteral("new@example.org"))
                     .status,
                 409);
        // None of the refused attempts created "other".
        QCOMPARE(quick(QStringLiteral("other"), QStringLiteral("password-1")).status, 201);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceAuthorizationTest)
#include "tst_service_authorization.moc"
