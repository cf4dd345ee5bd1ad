// The service's routes over loopback: answers, errors and access checks.
#include "service_fixture.h"

#include "common/text_match.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace tesmo::service;
using namespace tesmo::service::testing;

namespace {

// Builds a request body in one expression. If a key is given twice, the last value stays.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    QJsonObject o;
    for (const auto &m : members)
        o.insert(m.first, m.second);
    return o;
}

// Titles in the order the service sent them. A reply without a "data" array gives an empty list,
// just like an empty page, so tests that expect no titles check the status where the difference
// matters.
QStringList titles(const HttpResponse &r)
{
    QStringList out;
    for (const auto &v : r.json.value(QStringLiteral("data")).toArray())
        out << v.toObject().value(QStringLiteral("title")).toString();
    return out;
}

// A missing "meta" gives an empty object, whose counts then read as 0.
QJsonObject meta(const HttpResponse &r)
{
    return r.json.value(QStringLiteral("meta")).toObject();
}

} // namespace

class ServiceHttpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows one account from registration through its profile to sign-in, with an e-mail in
    // mixed case and a name padded with spaces to show what is kept and what is changed.
    void registrationSignsInAndNumbersTheAccount()
    {
        ServiceFixture f;
        const auto r = f.json("POST", QStringLiteral("/api/v1/auth/register"),
                              object({{QStringLiteral("email"), QStringLiteral("Ann@Example.org")},
                                      {QStringLiteral("password"), QStringLiteral("12345678")},
                                      {QStringLiteral("display_name"), QStringLiteral(" 安 ")}}));
        QCOMPARE(r.status, 201);
        const QString access = r.data().value(QStringLiteral("access_token")).toString();
        const QString refresh = r.data().value(QStringLiteral("refresh_token")).toString();
        // Each base64url character carries 6 bits: 42 of them hold 252 bits, so 256 bits need 43.
        QVERIFY(access.size() >= 43); // 256 bits in base64url
        QVERIFY(refresh.size() >= 43);
        QVERIFY(access != refresh);

        const auto me = f.get(QStringLiteral("/api/v1/me"), access);
        QCOMPARE(me.status, 200);
        // The first digit is not 0, so the number keeps its ten digits even if something treats it
        // as an integer.
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]{9}$"))
                    .match(me.data().value(QStringLiteral("account")).toString())
                    .hasMatch());
        // The address comes back as it was typed. Ignoring letter case belongs to the comparison
        // at sign-in, not to what is stored.
        QCOMPARE(me.data().value(QStringLiteral("email")).toString(),
                 QStringLiteral("Ann@Example.org"));
        // The spaces around the name are trimmed before it is stored.
        QCOMPARE(me.data().value(QStringLiteral("display_name")).toString(), QStringLiteral("安"));

        // Either letter case of the e-mail signs in; the wrong password does not.
        const auto login =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("ann@example.org")},
                           {QStringLiteral("password"), QStringLiteral("12345678")}}));
        QCOMPARE(login.status, 200);
        // The right password with one character added, so a comparison that stops at the shorter
        // length would be caught.
        const auto wrong =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("ann@example.org")},
                           {QStringLiteral("password"), QStringLiteral("123456789")}}));
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.errorMessage().isEmpty());
        const auto unknown =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("nobody")},
                           {QStringLiteral("password"), QStringLiteral("12345678")}}));
        // Same status as for a wrong password, so the status does not tell whether an account
        // exists.
        QCOMPARE(unknown.status, 401);
    }

    // Each row is a raw body and the status it must get. Raw bytes are used because some rows are
    // not JSON objects, or not JSON at all.
    void badRegistrationChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("malformed JSON") << QByteArray("{\"email\": ") << 400;
        // Valid JSON, but the route needs an object at the top level.
        QTest::newRow("array") << QByteArray("[]") << 400;
        QTest::newRow("no email") << QByteArray("{\"password\":\"12345678\"}") << 400;
        QTest::newRow("email without @")
            << QByteArray("{\"email\":\"x\",\"password\":\"12345678\"}") << 400;
        // A value of the wrong type is refused, not converted to the text "5".
        QTest::newRow("email a number")
            << QByteArray("{\"email\":5,\"password\":\"12345678\"}") << 400;
        // Seven characters, one below the minimum of eight.
        QTest::newRow("short password")
            << QByteArray("{\"email\":\"x@y\",\"password\":\"1234567\"}") << 400;
        // The minimum counts UTF-16 code units, as the client's form does.
        QTest::newRow("four emoji")
            << QByteArray("{\"email\":\"x@y\",\"password\":\"😀😀😀😀\"}") << 201;
        // Each of these emoji is a surrogate pair, two code units. Four make 8 and pass, three
        // make 6 and fail. Counting UTF-8 bytes would give 12 for three and let them through,
        // while counting characters would refuse four.
        QTest::newRow("three emoji")
            << QByteArray("{\"email\":\"x@y\",\"password\":\"😀😀😀\"}") << 400;
        QTest::newRow("password a number")
            << QByteArray("{\"email\":\"x@y\",\"password\":12345678}") << 400;
        // The display name may be left out, as the accepted rows show, but if present it has to be
        // a string.
        QTest::newRow("display name a list")
            << QByteArray("{\"email\":\"x@y\",\"password\":\"12345678\",\"display_name\":[]}")
            << 400;
        // The body is well formed, so this is a conflict with the account registered at the start
        // of the test and not a 400.
        QTest::newRow("taken e-mail, other case")
            << QByteArray("{\"email\":\"TAKEN@y\",\"password\":\"12345678\"}") << 409;
        // Accepted because the text holds an @ and is otherwise just an odd address. The sign-in
        // at the end of the test shows that the accounts are still there.
        QTest::newRow("SQL in e-mail")
            << QByteArray("{\"email\":\"x@y'; DROP TABLE users; --\",\"password\":\"12345678\"}")
            << 201;
    }

    void badRegistrationChangesNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServiceFixture f;
        // Each row starts from its own fixture, so accounts made by an earlier row cannot turn an
        // expected 201 into a 409.
        f.registerUser(QStringLiteral("taken@y"));
        const auto r = f.send("POST", QStringLiteral("/api/v1/auth/register"), body,
                              {{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        if (status >= 400) {
            QVERIFY2(!r.errorMessage().isEmpty(), r.body.constData());
            // An error reply carries a message and no "data" member, so a client can tell the two
            // kinds of reply apart by their members.
            QVERIFY(!r.json.contains(QStringLiteral("data")));
        }
        // The earlier account is intact and still the only one with that address.
        const auto login =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("taken@y")},
                           {QStringLiteral("password"), QStringLiteral("password-1")}}));
        // The rows that name a password use another one than this account's, so a row that had
        // overwritten the account would make this sign-in fail.
        QCOMPARE(login.status, 200);
    }

    void oversizedBodyIsRefused()
    {
        ServiceFixture f;
        // The name alone is 70 * 1024 = 71680 bytes. The e-mail and password would pass, so the
        // refusal is about size.
        const QByteArray big = "{\"email\":\"a@b\",\"password\":\"12345678\",\"display_name\":\"" +
                               QByteArray(70 * 1024, 'x') + "\"}";
        const auto r = f.send("POST", QStringLiteral("/api/v1/auth/register"), big,
                              {{"Content-Type", "application/json"}});
        // The client must get a proper answer with a message, not just a dropped connection.
        QCOMPARE(r.status, 413);
        QVERIFY(!r.errorMessage().isEmpty());
        const auto login =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("a@b")},
                           {QStringLiteral("password"), QStringLiteral("12345678")}}));
        // No account was made from the refused body, so its credentials are unknown.
        QCOMPARE(login.status, 401);
    }

    void accessTokensExpireAndRefreshRenewsThem()
    {
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        // Moves time past the life of the access token but not past that of the refresh token, as
        // the next two requests show.
        f.advance(3601);
        const auto expired = f.get(QStringLiteral("/api/v1/me"), t.access);
        QCOMPARE(expired.status, 401);
        QVERIFY(!expired.errorMessage().isEmpty());

        const auto renewed = f.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                                    object({{QStringLiteral("refresh_token"), t.refresh}}));
        QCOMPARE(renewed.status, 200);
        const QString access = renewed.data().value(QStringLiteral("access_token")).toString();
        const QString refresh = renewed.data().value(QStringLiteral("refresh_token")).toString();
        // Renewing hands out a new refresh token as well, so a client has to store both values
        // from the reply.
        QVERIFY(refresh != t.refresh);
        // Asked at the advanced time, so the new token's life counts from the renewal and not from
        // the registration.
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), access).status, 200);
    }

    void logoutRevokesTheSignIn()
    {
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        // Signing out takes just the refresh token in the body and no Authorization header, so it
        // does not depend on an access token that may have expired.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/auth/logout"),
                        object({{QStringLiteral("refresh_token"), t.refresh}}))
                     .status,
                 200);
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                        object({{QStringLiteral("refresh_token"), t.refresh}}))
                     .status,
                 401);
        // Time has not moved, so the access token is refused because its sign-in was revoked and
        // not because it ran out.
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), t.access).status, 401);
        // Leaving the token out is a malformed request, hence 400 and not 401.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/auth/logout"), QJsonObject()).status, 400);
    }

    void authenticatedRoutesRefuseBadTokens_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        // The six routes are crossed with three kinds of authorization, which makes 18 rows. The
        // id "abc" belongs to no message: the 401 has to come before any lookup, or the answer
        // would be 404.
        const QList<QPair<QByteArray, QString>> routes = {
            {"GET", QStringLiteral("/api/v1/me")},
            {"GET", QStringLiteral("/api/v1/messages")},
            {"GET", QStringLiteral("/api/v1/messages/stream")},
            {"POST", QStringLiteral("/api/v1/messages/abc/read")},
            {"DELETE", QStringLiteral("/api/v1/messages/abc")},
            {"POST", QStringLiteral("/api/v1/oauth/authorize")},
        };
        for (const auto &route : routes) {
            const QByteArray name = route.first + ' ' + route.second.toUtf8();
            // An empty value here means that the test sends no Authorization header at all.
            QTest::newRow(name + " none") << route.first << route.second << QByteArray();
            QTest::newRow(name + " garbage")
                << route.first << route.second << QByteArray("Bearer not-a-token");
            // Another scheme must be refused as well, not read as if its value were a bearer
            // token.
            QTest::newRow(name + " basic")
                << route.first << route.second << QByteArray("Basic YTpi");
        }
    }

    void authenticatedRoutesRefuseBadTokens()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        ServiceFixture f;
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!authorization.isEmpty())
            headers.append({"Authorization", authorization});
        // The empty object lacks whatever fields a route may want, so this also shows that the
        // token is checked before the body.
        const auto r = f.send(method, path, "{}", headers);
        QCOMPARE(r.status, 401);
        QVERIFY(!r.errorMessage().isEmpty());
    }

    // A path the service does not know gives 404. A known path asked with the wrong method gives
    // 405.
    void unknownRoutesAndMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown") << QByteArray("GET") << QStringLiteral("/api/v1/nothing") << 404;
        QTest::newRow("root") << QByteArray("GET") << QStringLiteral("/") << 404;
        // Paths are matched exactly: /api/v1/me exists, but not with a slash after it.
        QTest::newRow("trailing slash")
            << QByteArray("GET") << QStringLiteral("/api/v1/me/") << 404;
        QTest::newRow("GET login")
            << QByteArray("GET") << QStringLiteral("/api/v1/auth/login") << 405;
        // This route needs a sign-in, yet the request carries no token. The method is therefore
        // judged before the token, or the answer would be 401.
        QTest::newRow("PUT messages")
            << QByteArray("PUT") << QStringLiteral("/api/v1/messages") << 405;
    }

    void unknownRoutesAndMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        ServiceFixture f;
        const auto r = f.send(method, path);
        QCOMPARE(r.status, status);
        QVERIFY(!r.errorMessage().isEmpty());
    }

    // Search and the source filter answer as the client's live filter
    // would: the same letter-case rule on both sides.
    void searchFollowsTheClientsCaseRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        QTest::newRow("ASCII") << "Disk FULL"
                               << "full" << true;
        // Full case folding would turn the sharp s into "ss" and find a match. The rule here goes
        // letter by letter, and one letter does not equal two.
        QTest::newRow("sharp s is not SS") << "Straße"
                                           << "STRASSE" << false;
        QTest::newRow("SS is not sharp s") << "STRASSE"
                                           << "straße" << false;
        QTest::newRow("sharp s itself") << "Straße"
                                        << "STRAßE" << true;
        // Lowering each capital by itself turns the last Σ into σ, while the text asked for ends
        // in ς. The two stay different letters, so there is no match.
        QTest::newRow("final sigma stays apart") << "ΣΊΣΥΦΟΣ"
                                                 << "σίσυφος" << false;
        // The stored word ends in a plain σ, which is what the last capital Σ lowers to, so this
        // one matches.
        QTest::newRow("Greek capitals") << "σίσυφοσ"
                                        << "ΣΊΣΥΦΟΣ" << true;
    }

    void searchFollowsTheClientsCaseRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, asked);
        QFETCH(bool, found);
        // Checks the shared function first and the service after it with the same row, so the two
        // cannot drift apart unnoticed.
        QCOMPARE(tesmo::containsText(text, asked), found);

        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        // The text serves as the application's name here and as the message title below, so a
        // single message can answer both parameters.
        const auto app = f.addApplication({QStringLiteral("x://cb")}, text);
        QCOMPARE(f.notify(app.sendingKey, t.account, text, QStringLiteral("body"),
                          QStringLiteral("info"))
                     .status,
                 201);
        for (const char *parameter : {"q", "source"}) {
            QUrlQuery query;
            query.addQueryItem(QString::fromLatin1(parameter), asked);
            // Fully encoded, so the non-ASCII letters travel as percent escapes of their UTF-8
            // bytes.
            const auto r = f.get(
                QStringLiteral("/api/v1/messages?") + query.toString(QUrl::FullyEncoded), t.access);
            QCOMPARE(r.status, 200);
            // Finding nothing is a normal answer with status 200 and an empty list.
            QCOMPARE(titles(r).contains(text), found);
        }
    }

    // Builds 27 messages from two applications, 25 of one and 2 of the other, and then checks
    // paging, search, filters and counts against those numbers.
    void messagesArePagedAndFiltered()
    {
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto ci = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("CI Server"));
        const auto mon = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("监控"));
        // Sent in quick succession, so the newest-first order below must hold even where creation
        // times are the same.
        for (int i = 1; i <= 25; ++i)
            QCOMPARE(f.notify(ci.sendingKey, t.account, QStringLiteral("Build %1").arg(i),
                              QStringLiteral("ok"), QStringLiteral("success"))
                         .status,
                     201);
        QCOMPARE(f.notify(mon.sendingKey, t.account, QStringLiteral("磁盘告警"),
                          QStringLiteral("DISK Full on db-01"), QStringLiteral("warning"))
                     .status,
                 201);
        QCOMPARE(f.notify(mon.sendingKey, t.account, QStringLiteral("100% _done_ 'quoted'"),
                          QStringLiteral("x"), QStringLiteral("error"))
                     .status,
                 201);

        // Takes a query that is already encoded. The body of a failed reply is logged, because
        // titles() and meta() would otherwise show just empty results.
        auto list = [&](const QString &query) {
            const auto r = f.get(QStringLiteral("/api/v1/messages?") + query, t.access);
            if (r.status != 200)
                qWarning() << r.body;
            return r;
        };

        const auto first = list(QStringLiteral("page=1&page_size=20"));
        QCOMPARE(first.status, 200);
        QCOMPARE(titles(first).size(), 20);
        // The newest message comes first, and this was the last one sent.
        QCOMPARE(titles(first).first(), QStringLiteral("100% _done_ 'quoted'"));
        // total counts the messages that match the filters, all_total the user's whole list and
        // unread_total the unread ones. With no filter and nothing read, all three are 27.
        QCOMPARE(meta(first).value(QStringLiteral("total")).toInt(), 27);
        QCOMPARE(meta(first).value(QStringLiteral("all_total")).toInt(), 27);
        QCOMPARE(meta(first).value(QStringLiteral("unread_total")).toInt(), 27);
        QCOMPARE(meta(first).value(QStringLiteral("page")).toInt(), 1);
        QCOMPARE(meta(first).value(QStringLiteral("page_size")).toInt(), 20);
        const auto second = list(QStringLiteral("page=2&page_size=20"));
        // 27 messages less the 20 on the first page leave 7, ending with the oldest.
        QCOMPARE(titles(second).size(), 7);
        QCOMPARE(titles(second).last(), QStringLiteral("Build 1"));
        // A page past the end is empty, not an error.
        QVERIFY(titles(list(QStringLiteral("page=3&page_size=20"))).isEmpty());

        const auto record = first.json.value(QStringLiteral("data")).toArray().at(0).toObject();
        QCOMPARE(record.value(QStringLiteral("source_name")).toString(), QStringLiteral("监控"));
        QCOMPARE(record.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        // isNull() is false for a member that is absent, so an unread message has to carry read_at
        // with an explicit null.
        QVERIFY(record.value(QStringLiteral("read_at")).isNull());
        QVERIFY(QDateTime::fromString(record.value(QStringLiteral("created_at")).toString(),
                                      Qt::ISODateWithMs)
                    .isValid());

        // Search reaches the body, ignores letter case; "+" is a space.
        QCOMPARE(titles(list(QStringLiteral("q=disk+full"))),
                 QStringList{QStringLiteral("磁盘告警")});
        QCOMPARE(meta(list(QStringLiteral("q=disk+full"))).value(QStringLiteral("total")).toInt(),
                 1);
        // "build 2" is part of "Build 2" and of "Build 20" to "Build 25", so 1 + 6 = 7.
        QCOMPARE(meta(list(QStringLiteral("q=BUILD+2"))).value(QStringLiteral("total")).toInt(), 7);
        // Wildcards and quotes are text, not SQL.
        QCOMPARE(titles(list(QStringLiteral("q=100%25+_done_"))).size(), 1);
        // The query is a single percent sign, which one title contains. Taken as a wildcard it
        // would match all 27 messages, and so would the underscore in the next check.
        QCOMPARE(titles(list(QStringLiteral("q=%25"))).size(), 1);
        QCOMPARE(titles(list(QStringLiteral("q=_"))).size(), 1);
        QCOMPARE(titles(list(QStringLiteral("q=%27quoted%27"))).size(), 1);
        // Decodes to a quote followed by an SQL statement. It matches no message, and the queries
        // after it show that the table still answers.
        QCOMPARE(meta(list(QStringLiteral("q=%27%3B+DROP+TABLE+messages%3B--")))
                     .value(QStringLiteral("total"))
                     .toInt(),
                 0);
        // Part of the application's name is enough, in either letter case.
        QCOMPARE(meta(list(QStringLiteral("source=ci+ser"))).value(QStringLiteral("total")).toInt(),
                 25);
        // The escapes are the UTF-8 bytes of 监, the first character of the second application's
        // name, which sent two messages.
        QCOMPARE(
            meta(list(QStringLiteral("source=%E7%9B%91"))).value(QStringLiteral("total")).toInt(),
            2);
        QCOMPARE(meta(list(QStringLiteral("level=warning"))).value(QStringLiteral("total")).toInt(),
                 1);
        // Filters are combined with "and": the one warning came from the other application, so
        // nothing is left.
        QCOMPARE(meta(list(QStringLiteral("level=warning&source=ci")))
                     .value(QStringLiteral("total"))
                     .toInt(),
                 0);
        // The other counts stay those of all the user's messages.
        QCOMPARE(
            meta(list(QStringLiteral("level=warning"))).value(QStringLiteral("all_total")).toInt(),
            27);

        const QString id = record.value(QStringLiteral("id")).toString();
        QCOMPARE(
            f.json("POST", QStringLiteral("/api/v1/messages/%1/read").arg(id), {}, t.access).status,
            200);
        // The larger page size lets all 26 remaining messages fit on one page, so the absence of
        // the read one is not an effect of paging.
        const auto unread = list(QStringLiteral("unread_only=true&page_size=100"));
        QCOMPARE(titles(unread).size(), 26);
        QVERIFY(!titles(unread).contains(QStringLiteral("100% _done_ 'quoted'")));
        QCOMPARE(meta(unread).value(QStringLiteral("unread_total")).toInt(), 26);
    }

    void badListParameters_data()
    {
        QTest::addColumn<QString>("query");
        // Pages are counted from 1.
        QTest::newRow("page 0") << QStringLiteral("page=0");
        QTest::newRow("page text") << QStringLiteral("page=x");
        // One above the largest size allowed. The paging test uses 100 and gets its page.
        QTest::newRow("page size 101") << QStringLiteral("page_size=101");
        QTest::newRow("page size 0") << QStringLiteral("page_size=0");
        QTest::newRow("unread maybe") << QStringLiteral("unread_only=maybe");
        QTest::newRow("unknown level") << QStringLiteral("level=fatal");
        // The byte FF cannot occur in UTF-8, so the value is not text and is refused instead of
        // being searched for in a damaged form.
        QTest::newRow("bad escape") << QStringLiteral("q=%FF");
    }

    void badListParameters()
    {
        QFETCH(QString, query);
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto r = f.get(QStringLiteral("/api/v1/messages?") + query, t.access);
        // Bad values are reported, not quietly replaced by defaults, so a client learns that its
        // list is not the one it asked for.
        QCOMPARE(r.status, 400);
        QVERIFY(!r.errorMessage().isEmpty());
    }

    // Bob tries to read, delete and list Ann's message. Afterwards the message is looked at as
    // Ann, to see that the attempts left no trace.
    void usersTouchOnlyTheirOwnMessages()
    {
        ServiceFixture f;
        const Tokens ann = f.registerUser(QStringLiteral("ann@b"));
        const Tokens bob = f.registerUser(QStringLiteral("bob@b"));
        const auto app = f.addApplication({QStringLiteral("x://cb")});
        const QString id = f.notify(app.sendingKey, ann.account, QStringLiteral("secret"))
                               .data()
                               .value(QStringLiteral("id"))
                               .toString();
        // An empty id would build other paths below, and their 404 answers would then prove
        // nothing about ownership.
        QVERIFY(!id.isEmpty());

        // The same 404 as for an id that does not exist, so Bob cannot find out whether a message
        // is there.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/messages/%1/read").arg(id), {}, bob.access)
                     .status,
                 404);
        QCOMPARE(f.send("DELETE", QStringLiteral("/api/v1/messages/%1").arg(id), {},
                        {{"Authorization", "Bearer " + bob.access.toUtf8()}})
                     .status,
                 404);
        QCOMPARE(meta(f.get(QStringLiteral("/api/v1/messages"), bob.access))
                     .value(QStringLiteral("all_total"))
                     .toInt(),
                 0);
        const auto mine = f.get(QStringLiteral("/api/v1/messages"), ann.access);
        QCOMPARE(titles(mine), QStringList{QStringLiteral("secret")});
        // Bob's attempt to mark it read must not have set the time before the refusal.
        QVERIFY(mine.json.value(QStringLiteral("data"))
                    .toArray()
                    .at(0)
                    .toObject()
                    .value(QStringLiteral("read_at"))
                    .isNull());

        // Unknown ids, and ids that try to leave their path segment.
        QCOMPARE(
            f.json("POST", QStringLiteral("/api/v1/messages/nope/read"), {}, ann.access).status,
            404);
        // Decodes to a quote and a condition that is true for every row. As a plain id it matches
        // none.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/messages/%27%20OR%201%3D1--/read"), {},
                        ann.access)
                     .status,
                 404);
        // The escaped slashes have to stay part of the id. If they were decoded before the path is
        // split, the request could end up at another route.
        QCOMPARE(f.send("DELETE", QStringLiteral("/api/v1/messages/..%2Fauth%2Flogout"), {},
                        {{"Authorization", "Bearer " + ann.access.toUtf8()}})
                     .status,
                 404);

        const auto read =
            f.json("POST", QStringLiteral("/api/v1/messages/%1/read").arg(id), {}, ann.access);
        QCOMPARE(read.status, 200);
        const QString readAt = read.data().value(QStringLiteral("read_at")).toString();
        QVERIFY(!readAt.isEmpty());
        // Reading again keeps the first time.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/messages/%1/read").arg(id), {}, ann.access)
                     .data()
                     .value(QStringLiteral("read_at"))
                     .toString(),
                 readAt);
        QCOMPARE(f.send("DELETE", QStringLiteral("/api/v1/messages/%1").arg(id), {},
                        {{"Authorization", "Bearer " + ann.access.toUtf8()}})
                     .status,
                 200);
        // The first delete removed the message, so a second one finds nothing and says so.
        QCOMPARE(f.send("DELETE", QStringLiteral("/api/v1/messages/%1").arg(id), {},
                        {{"Authorization", "Bearer " + ann.access.toUtf8()}})
                     .status,
                 404);
    }

    // The account and both kinds of key exist only once a fixture is running, so the rows hold the
    // markers ACC, KEY and ACCESS, which the test replaces.
    void notifyChecksKeyAndInput_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no key") << QString() << QByteArray("{\"account\":\"ACC\",\"title\":\"t\"}")
                                << 401;
        QTest::newRow("wrong key") << QStringLiteral("tsk_wrong")
                                   << QByteArray("{\"account\":\"ACC\",\"title\":\"t\"}") << 401;
        // A user's access token is valid elsewhere but is not an application's sending key, so it
        // must not send messages.
        QTest::newRow("an access token")
            << QStringLiteral("ACCESS") << QByteArray("{\"account\":\"ACC\",\"title\":\"t\"}")
            << 401;
        // The account is well formed but belongs to nobody, hence 404 and not 400.
        QTest::newRow("unknown account")
            << QStringLiteral("KEY") << QByteArray("{\"account\":\"1000000000\",\"title\":\"t\"}")
            << 404;
        QTest::newRow("no title") << QStringLiteral("KEY") << QByteArray("{\"account\":\"ACC\"}")
                                  << 400;
        // A title of nothing but spaces counts as missing.
        QTest::newRow("blank title")
            << QStringLiteral("KEY") << QByteArray("{\"account\":\"ACC\",\"title\":\"  \"}") << 400;
        // Ten digits, but as a JSON number: the account has to be a string.
        QTest::newRow("numeric account")
            << QStringLiteral("KEY") << QByteArray("{\"account\":1234567890,\"title\":\"t\"}")
            << 400;
        QTest::newRow("bad level")
            << QStringLiteral("KEY")
            << QByteArray("{\"account\":\"ACC\",\"title\":\"t\",\"level\":\"fatal\"}") << 400;
        QTest::newRow("body a number")
            << QStringLiteral("KEY")
            << QByteArray("{\"account\":\"ACC\",\"title\":\"t\",\"body\":1}") << 400;
        QTest::newRow("malformed") << QStringLiteral("KEY") << QByteArray("{\"account\":") << 400;
        QTest::newRow("good")
            << QStringLiteral("KEY")
            << QByteArray(
                   "{\"account\":\"ACC\",\"title\":\"t\",\"body\":\"b\",\"level\":\"warning\"}")
            << 201;
        // The level and the body may both be left out. The reply must still name one of the known
        // levels.
        QTest::newRow("no level is info")
            << QStringLiteral("KEY") << QByteArray("{\"account\":\"ACC\",\"title\":\"t\"}") << 201;
    }

    void notifyChecksKeyAndInput()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServiceFixture f;
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        const auto app = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("Sender"));
        key.replace(QStringLiteral("KEY"), app.sendingKey)
            .replace(QStringLiteral("ACCESS"), t.access);
        // The replacement respects letter case, so it changes the marker and leaves the member
        // name "account" alone.
        body.replace("ACC", t.account.toUtf8());
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        // Without a key the header is left out entirely, which is a different case from a bearer
        // header with a wrong value.
        if (!key.isEmpty())
            headers.append({"Authorization", "Bearer " + key.toUtf8()});
        const auto r = f.send("POST", QStringLiteral("/api/v1/notify"), body, headers);
        QCOMPARE(r.status, status);
        // Read as the recipient, so the count shows whether anything was stored: one message after
        // a 201, none after a refusal.
        const auto list = f.get(QStringLiteral("/api/v1/messages"), t.access);
        if (status == 201) {
            QCOMPARE(r.data().value(QStringLiteral("source_name")).toString(),
                     QStringLiteral("Sender"));
            QVERIFY(levelsInclude(r.data().value(QStringLiteral("level")).toString()));
            QCOMPARE(meta(list).value(QStringLiteral("all_total")).toInt(), 1);
        } else {
            QVERIFY(!r.errorMessage().isEmpty());
            QCOMPARE(meta(list).value(QStringLiteral("all_total")).toInt(), 0);
        }
    }

    // Opens two streams for Ann, one for each of her sign-ins, and one for Bob. It then changes
    // messages over plain requests and compares what each stream received.
    void streamsCarryEveryChangeToEveryDevice()
    {
        ServiceFixture f;
        const Tokens ann = f.registerUser(QStringLiteral("ann@b"));
        // A second sign-in to the same account has tokens of its own, so it can be signed out
        // without touching the first.
        const auto second =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("ann@b")},
                           {QStringLiteral("password"), QStringLiteral("password-1")}}));
        const QString otherDevice = second.data().value(QStringLiteral("access_token")).toString();
        const Tokens bob = f.registerUser(QStringLiteral("bob@b"));
        const auto app = f.addApplication({QStringLiteral("x://cb")}, QStringLiteral("Sender"));

        std::unique_ptr<EventReader> a(f.openStream(ann.access));
        std::unique_ptr<EventReader> b(f.openStream(otherDevice));
        std::unique_ptr<EventReader> c(f.openStream(bob.access));
        QCOMPARE(a->waitForStatus(), 200);
        QCOMPARE(b->waitForStatus(), 200);
        QCOMPARE(c->waitForStatus(), 200);
        // Events are expected from the very first one, so nothing is sent until the service counts
        // all three streams.
        QVERIFY(QTest::qWaitFor([&] { return f.server().events().streamCount() == 3; }));

        const auto sent = f.notify(app.sendingKey, ann.account, QStringLiteral("你好"),
                                   QStringLiteral("第一行"), QStringLiteral("success"));
        const QString id = sent.data().value(QStringLiteral("id")).toString();
        // Marked read on one device and deleted on the other, so each device must hear of its own
        // change as well as of the other's.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/messages/%1/read").arg(id), {}, otherDevice)
                     .status,
                 200);
        QCOMPARE(f.send("DELETE", QStringLiteral("/api/v1/messages/%1").arg(id), {},
                        {{"Authorization", "Bearer " + ann.access.toUtf8()}})
                     .status,
                 200);
        // Bob's message comes last, so once it is there Ann's events would have been too.
        f.notify(app.sendingKey, bob.account, QStringLiteral("bob's"));

        for (EventReader *reader : {a.get(), b.get()}) {
            QVERIFY(reader->waitForEvents(3));
            QCOMPARE(reader->events.size(), 3);
            QCOMPARE(reader->events.at(0).type, QStringLiteral("message.created"));
            // The event carries the same object that the sender got as its reply, so clients need
            // no second request.
            QCOMPARE(reader->events.at(0).data, sent.data());
            QCOMPARE(reader->events.at(1).type, QStringLiteral("message.read"));
            QVERIFY(!reader->events.at(1).data.value(QStringLiteral("read_at")).isNull());
            QCOMPARE(reader->events.at(1).data.value(QStringLiteral("title")).toString(),
                     QStringLiteral("你好"));
            QCOMPARE(reader->events.at(2).type, QStringLiteral("message.deleted"));
            // A deletion carries the id and nothing else.
            QCOMPARE(reader->events.at(2).data, (QJsonObject{{QStringLiteral("id"), id}}));
        }
        QVERIFY(c->waitForEvents(1));
        // Ann's three events must not show up here: Bob's stream has just his own message.
        QCOMPARE(c->events.size(), 1);
        QCOMPARE(c->events.at(0).data.value(QStringLiteral("title")).toString(),
                 QStringLiteral("bob's"));
        // Every block is "event:", one "data:" line of JSON, a blank line.
        QVERIFY(a->raw.contains("event: message.created\ndata: {"));
        QVERIFY(a->raw.endsWith("}\n\n"));

        // The peer leaving frees its stream.
        c.reset();
        // The service notices the closed connection some time later, so the count is polled
        // instead of being read once.
        QVERIFY(QTest::qWaitFor([&] { return f.server().events().streamCount() == 2; }));
        // Signing out of one device ends that device's stream only.
        f.json("POST", QStringLiteral("/api/v1/auth/logout"),
               object({{QStringLiteral("refresh_token"), ann.refresh}}));
        QVERIFY(a->waitForEnd());
        // Of the two streams left, the one opened with the other sign-in stays.
        QVERIFY(QTest::qWaitFor([&] { return f.server().events().streamCount() == 1; }));
    }

    void streamRefusesBadTokenWithAnErrorBody()
    {
        ServiceFixture f;
        std::unique_ptr<EventReader> r(f.openStream(QStringLiteral("nope")));
        // The token is judged before the stream starts, so the refusal is an ordinary error reply
        // that ends, and no stream is counted.
        QCOMPARE(r->waitForStatus(), 401);
        QVERIFY(r->waitForEnd());
        QVERIFY(r->raw.contains("\"error\""));
        QCOMPARE(f.server().events().streamCount(), 0);
    }

    void keepaliveCommentsArrive()
    {
        ServiceFixture f(QStringLiteral(":memory:"), 1);
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        std::unique_ptr<EventReader> r(f.openStream(t.access));
        QCOMPARE(r->waitForStatus(), 200);
        QVERIFY(QTest::qWaitFor([&] { return r->raw.contains(": keep-alive\n\n"); }, 10000));
        // A line that starts with a colon is a comment in the event stream format. It keeps the
        // connection busy and must not reach the client as an event.
        QVERIFY(r->events.isEmpty());
    }

    void dataSurvivesARestart()
    {
        QTemporaryDir dir;
        // The directory "nested" does not exist yet, so the service has to create it before it can
        // open the database.
        const QString path = dir.filePath(QStringLiteral("nested/tesmo.db"));
        QString account;
        {
            // The inner scope ends this fixture before the second one opens the same file, as a
            // restart would.
            ServiceFixture f(path);
            const Tokens t = f.registerUser(QStringLiteral("a@b"));
            account = t.account;
            const auto app = f.addApplication({QStringLiteral("x://cb")});
            QCOMPARE(f.notify(app.sendingKey, account, QStringLiteral("kept")).status, 201);
        }
        ServiceFixture f(path);
        // Signs in again with the password, which shows that the stored credentials survived along
        // with the account number and the messages.
        const auto login =
            f.json("POST", QStringLiteral("/api/v1/auth/login"),
                   object({{QStringLiteral("login"), QStringLiteral("a@b")},
                           {QStringLiteral("password"), QStringLiteral("password-1")}}));
        QCOMPARE(login.status, 200);
        const QString access = login.data().value(QStringLiteral("access_token")).toString();
        QCOMPARE(f.get(QStringLiteral("/api/v1/me"), access)
                     .data()
                     .value(QStringLiteral("account"))
                     .toString(),
                 account);
        QCOMPARE(titles(f.get(QStringLiteral("/api/v1/messages"), access)),
                 QStringList{QStringLiteral("kept")});
    }

    void applicationInformationNeedsARegisteredRedirect()
    {
        ServiceFixture f;
        // Two registered addresses, one with a query of its own, to show that the query takes part
        // in the comparison.
        const auto app = f.addApplication({QStringLiteral("clientapp://cb?from=desktop"),
                                           QStringLiteral("https://app.example/callback")},
                                          QStringLiteral("示例应用"));
        auto info = [&](const QString &clientId, const QString &query) {
            // One arg() call fills in both parts in a single pass, so percent escapes in either
            // are not mistaken for place markers.
            return f.get(QStringLiteral("/oauth/v1/applications/%1%2").arg(clientId, query));
        };
        // The address is escaped so that its own question mark and equals sign stay inside the one
        // parameter.
        const auto ok = info(app.clientId,
                             QStringLiteral("?redirect_uri=clientapp%3A%2F%2Fcb%3Ffrom%3Ddesktop"));
        QCOMPARE(ok.status, 200);
        // Comparing the whole object also shows that the reply holds nothing beyond name and
        // description, such as the redirect addresses or the sending key.
        QCOMPARE(ok.data(),
                 (QJsonObject{{QStringLiteral("name"), QStringLiteral("示例应用")},
                              {QStringLiteral("description"), QStringLiteral("用于测试")}}));
        QCOMPARE(
            info(app.clientId, QStringLiteral("?redirect_uri=https%3A%2F%2Fapp.example%2Fcallback"))
                .status,
            200);
        // Exact match only: a prefix, another path or another query is refused.
        QCOMPARE(info(app.clientId, QStringLiteral("?redirect_uri=clientapp%3A%2F%2Fcb")).status,
                 400);
        // The registered address with one more path segment, which a check of the beginning alone
        // would accept.
        QCOMPARE(info(app.clientId,
                      QStringLiteral("?redirect_uri=https%3A%2F%2Fapp.example%2Fcallback%2Fx"))
                     .status,
                 400);
        // Leaving the address out is refused in the same way as giving a wrong one.
        QCOMPARE(info(app.clientId, QString()).status, 400);
        const auto unknown =
            info(QStringLiteral("nobody"), QStringLiteral("?redirect_uri=x%3A%2F%2Fy"));
        // An unknown application is told apart from a known one with a wrong address, which gets
        // 400.
        QCOMPARE(unknown.status, 404);
        QVERIFY(!unknown.errorMessage().isEmpty());
    }

    void aFailingDatabaseIsNotASignOut()
    {
        // A client that is told 401 forgets its sign-in; a database that
        // cannot answer must say so instead (503).
        QTemporaryDir dir;
        // A database file, since the second connection below could not reach one that lives in the
        // service's memory.
        const QString path = dir.filePath(QStringLiteral("t.db"));
        ServiceFixture f(path);
        const Tokens t = f.registerUser(QStringLiteral("a@b"));
        {
            // A separate, named connection breaks the database behind the running service. The
            // scope destroys this handle and its query before removeDatabase(), because Qt warns
            // about a connection that is still in use.
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("breaker"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery q(other);
            // Without the two token tables the service cannot look a token up, which is not the
            // same as finding it invalid.
            QVERIFY(q.exec(QStringLiteral("DROP TABLE access_tokens")));
            QVERIFY(q.exec(QStringLiteral("DROP TABLE refresh_tokens")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("breaker"));

        const auto me = f.get(QStringLiteral("/api/v1/me"), t.access);
        QCOMPARE(me.status, 503);
        QVERIFY(!me.errorMessage().isEmpty());
        // Refreshing must follow the same rule: the token is still good, and a 401 would make the
        // client drop it.
        QCOMPARE(f.json("POST", QStringLiteral("/api/v1/auth/refresh"),
                        object({{QStringLiteral("refresh_token"), t.refresh}}))
                     .status,
                 503);
    }

    void rawRequestWithoutBodyLengthIsAnswered()
    {
        // A bare HTTP/1.0 request, as simple tools send it.
        ServiceFixture f;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.port());
        QVERIFY(socket.waitForConnected(5000));
        // No Host, no Content-Length and no token. The service must see that the request is
        // complete at the blank line and not wait for a body.
        socket.write("GET /api/v1/me HTTP/1.0\r\n\r\n");
        // The headers may arrive ahead of the body, so this waits for the closing brace of the
        // JSON. peek() leaves the bytes in place for readAll().
        QVERIFY(QTest::qWaitFor(
            [&] { return socket.bytesAvailable() > 0 && socket.peek(4096).contains("}"); }, 5000));
        const QByteArray answer = socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 401"), answer.constData());
        QVERIFY(answer.contains("\"error\""));
    }

private:
    // Matches whole names in exact letter case, so a missing level, which reads as an empty
    // string, fails.
    static bool levelsInclude(const QString &level)
    {
        return QStringList{QStringLiteral("info"), QStringLiteral("success"),
                           QStringLiteral("warning"), QStringLiteral("error")}
            .contains(level);
    }
};

TESMO_SERVICE_TEST_MAIN(ServiceHttpTest)
#include "tst_service_http.moc"
