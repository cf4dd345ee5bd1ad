#include "demo/demo_client.h"
#include "service_fixture.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace tesmo::service;
using namespace tesmo::service::testing;

namespace {

// The text of an attribute as the browser reads it.
QString unescaped(QString html)
{
    // The ampersand comes last so that nothing is unescaped twice: "&amp;lt;" has to become
    // "&lt;", and with "&amp;" replaced first it would end up as "<".
    return html.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

struct Page
{
    // Stays 0 when no HTTP answer came, since the missing status attribute converts to 0.
    int status = 0;
    QString html;
};

// Waits in a nested event loop because the server being asked lives in this same thread; a
// blocking wait would keep it from ever answering.
Page fetch(QNetworkAccessManager &network, const QUrl &url)
{
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion is deferred until control is back in an event loop, so the reply can still be read
    // in the return statement.
    reply->deleteLater();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QString::fromUtf8(reply->readAll())};
}

// The demo application beside an in-process service, registered with it.
struct Fixture
{
    // Declared before the demo, so it is destroyed after it and the demo never outlives the
    // service it talks to.
    ServiceFixture service;
    std::unique_ptr<DemoClient> demo;
    quint16 port = 0;
    QString clientId;
    QNetworkAccessManager network;
    Tokens user;

    // The order is fixed by what each step needs: the port gives the redirect URI, registering
    // that URI gives the client id, and the demo needs both before it can listen.
    Fixture()
    {
        // The redirect URI names the port, so it is known before the client exists.
        QTcpServer probe;
        // With no port named, the system picks a free one. The probe has to close before the demo
        // listens on the same number.
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        const QUrl redirect(QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
        clientId = service.addApplication({redirect.toString()}).clientId;
        demo = std::make_unique<DemoClient>(service.url(QStringLiteral("/")), clientId, redirect);
        if (demo->listen(QHostAddress::LocalHost, port) == 0)
            qFatal("the demo application cannot listen");
        user = service.registerUser(QStringLiteral("demo-user@example.com"));
    }
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + pathAndQuery);
    }
    // The start page's tesmo://authorize link, read as the browser would.
    QUrl start(const QString &query = {})
    {
        const Page page = fetch(network, url(QStringLiteral("/start") + query));
        // The capture runs to the next quote, which works because quotes inside the attribute are
        // escaped as &quot;. When the page has no such link, the result is an empty URL.
        const auto match = QRegularExpression(QStringLiteral("id=\"open-tesmo\" href=\"([^\"]+)\""))
                               .match(page.html);
        return QUrl(unescaped(match.captured(1)));
    }
    // What the desktop client does on approval: the return address with the code.
    QUrl approve(const QUrl &link)
    {
        const QUrlQuery query(link);
        QJsonObject body;
        for (const char *name :
             {"client_id", "redirect_uri", "state", "code_challenge", "code_challenge_method"}) {
            // The values go into JSON, which knows no percent-encoding, so they are fully decoded
            // here; left encoded, the redirect URI would not equal the registered one.
            body.insert(QLatin1String(name),
                        query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded));
        }
        return QUrl(
            service.json("POST", QStringLiteral("/api/v1/oauth/authorize"), body, user.access)
                .data()
                .value(QStringLiteral("redirect_to"))
                .toString());
    }
};

} // namespace

class TestDemoClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startPageOffersSignIn()
    {
        Fixture f;
        const Page page = fetch(f.network, f.url(QStringLiteral("/")));
        QCOMPARE(page.status, 200);
        QVERIFY(page.html.contains(QStringLiteral("使用 Tesmo 登录")));
    }

    void linkCarriesAFreshS256Challenge()
    {
        Fixture f;
        const QUrl link = f.start();
        QCOMPARE(link.scheme(), QStringLiteral("tesmo"));
        QCOMPARE(link.host(), QStringLiteral("authorize"));
        const QUrlQuery query(link);
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), f.clientId);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")),
                 QStringLiteral("S256"));
        // A SHA-256 digest has 256 bits; base64url without padding carries 6 in a character, which
        // makes 43.
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        QVERIFY(!query.hasQueryItem(QStringLiteral("mode")));
        const QUrl again = f.start();
        QVERIFY(QUrlQuery(again).queryItemValue(QStringLiteral("state")) !=
                query.queryItemValue(QStringLiteral("state")));

        const QUrlQuery quick(f.start(QStringLiteral("?mode=quick_create&username=bob")));
        QCOMPARE(quick.queryItemValue(QStringLiteral("mode")), QStringLiteral("quick_create"));
        QCOMPARE(quick.queryItemValue(QStringLiteral("username")), QStringLiteral("bob"));
    }

    void callbackExchangesTheCodeOnce()
    {
        Fixture f;
        const QUrl back = f.approve(f.start());
        QCOMPARE(back.port(), f.port);
        const Page page = fetch(f.network, back);
        QCOMPARE(page.status, 200);
        // The "<" after the account number makes the match cover the whole number and not just its
        // beginning.
        QVERIFY2(page.html.contains(QStringLiteral("id=\"account\">") + f.user.account + u'<'),
                 qPrintable(page.html));
        // The state was used up with the verifier.
        QCOMPARE(fetch(f.network, back).status, 400);
    }

    void refusalIsShown()
    {
        Fixture f;
        // The state has to come from a real start page, as a callback with an unknown one is
        // answered 400 before its error is shown.
        const QString state = QUrlQuery(f.start()).queryItemValue(QStringLiteral("state"));
        const Page page =
            fetch(f.network, f.url(QStringLiteral("/callback?error=access_denied&state=") + state));
        QCOMPARE(page.status, 200);
        QVERIFY(page.html.contains(QStringLiteral("access_denied")));
        QVERIFY(!page.html.contains(f.user.account));
    }

    void outsideTextIsEscaped()
    {
        Fixture f;
        const QString state = QUrlQuery(f.start()).queryItemValue(QStringLiteral("state"));
        const Page page = fetch(
            f.network,
            f.url(QStringLiteral("/callback?error=%3Cscript%3Ex%3C%2Fscript%3E&state=") + state));
        QVERIFY(!page.html.contains(QStringLiteral("<script>")));
        QVERIFY(page.html.contains(QStringLiteral("&lt;script&gt;")));
    }

    void unknownStateAndWrongCode()
    {
        Fixture f;
        // An unknown state is the caller's error, 400. Below, the state is real and the service
        // refuses the code, so the demo answers 502 and shows the service's invalid_grant.
        QCOMPARE(fetch(f.network, f.url(QStringLiteral("/callback?code=x&state=nobody"))).status,
                 400);
        const QString state = QUrlQuery(f.start()).queryItemValue(QStringLiteral("state"));
        const Page page =
            fetch(f.network, f.url(QStringLiteral("/callback?code=forged&state=") + state));
        QCOMPARE(page.status, 502);
        QVERIFY(page.html.contains(QStringLiteral("invalid_grant")));
    }
};

TESMO_SERVICE_TEST_MAIN(TestDemoClient)
#include "tst_demo_client.moc"
