#include "demo/demo_client.h"

#include "common/form_codec.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRandomGenerator>

#include <memory>

namespace tesmo::service {

namespace {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// `count` must be a multiple of 4, because the generator fills whole 32-bit words and a remainder
// would stay uninitialized. The callers ask for 32 and 16.
QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          count / qsizetype(sizeof(quint32)));
    return bytes;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Every page of the demo application: one card on the page background.
QByteArray page(const QString &title, const QString &body, const QString &head = {})
{
    const QString html = QStringLiteral(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%1</title>%3
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#F4F7F5;color:#10231E;font-family:system-ui,sans-serif}
main{background:#fff;border:1px solid #E2E9E6;border-radius:24px;padding:28px;max-width:460px;
width:calc(100% - 48px);box-shadow:0 6px 24px rgba(0,0,0,.06)}
h1{font-size:22px;margin:0 0 8px}p{color:#65736E;line-height:1.5}
.button{display:inline-block;border:0;border-radius:14px;background:#08766B;color:#fff;
font-size:15px;font-weight:600;padding:14px 24px;text-decoration:none;cursor:pointer}
input{font-size:15px;padding:12px;border:1px solid #E2E9E6;border-radius:14px;background:#F8FAF9}
.account{font-size:28px;font-weight:700;letter-spacing:2px;color:#064C46}
.error{color:#D44848}form{margin:16px 0}
</style></head><body><main>%2</main></body></html>
)");
    // One arg() call with three values replaces the places in a single pass. Chained calls would
    // scan text already inserted, and the %3 of an escape such as %3A in a link would be taken for
    // the third place.
    return html.arg(escaped(title), body, head).toUtf8();
}

// The policy forbids scripts and outside resources, so a page can use just its inline style; a
// script added to a page would not run. no-store keeps pages with a one-time state or an account
// number out of caches.
void answerPage(QHttpServerResponder &responder, const QByteArray &html,
                QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok)
{
    responder.write(html,
                    {{"Content-Type", "text/html; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                     {"X-Content-Type-Options", "nosniff"}},
                    status);
}

} // namespace

DemoClient::DemoClient(QUrl serviceUrl, QString clientId, QUrl redirectUri, QObject *parent)
    : QAbstractHttpServer(parent), m_serviceUrl(std::move(serviceUrl)),
      m_clientId(std::move(clientId)), m_redirectUri(std::move(redirectUri))
{}

// Both ways in lead to /start: the button without a query, the form with mode=quick_create and a
// username, the names startSignIn() looks for. The pattern asks for 3 to 32 characters, one first
// character and 2 to 31 more.
QByteArray DemoClient::startPage() const
{
    return page(QStringLiteral("Tesmo 演示应用"),
                QStringLiteral(
                    "<h1>Tesmo 演示应用</h1>"
                    "<p>用 Tesmo 登录本应用：Tesmo 会请你确认，然后把你带回这里，"
                    "本应用只会得到你的 Pavi号。</p>"
                    "<p><a class=\"button\" id=\"sign-in\" href=\"/start\">使用 Tesmo 登录</a></p>"
                    "<form action=\"/start\" method=\"get\"><p>或者用一个用户名快速创建账号：</p>"
                    "<input type=\"hidden\" name=\"mode\" value=\"quick_create\">"
                    "<input name=\"username\" placeholder=\"用户名\" required "
                    "pattern=\"[A-Za-z0-9][A-Za-z0-9._\\-]{2,31}\"> "
                    "<button class=\"button\" type=\"submit\">快速创建</button></form>"));
}

// Each call begins a new sign-in, so reloading this page leaves the earlier entry pending until it
// is called back or pushed out by newer ones. A query that cannot be decoded is treated as an
// ordinary sign-in.
QByteArray DemoClient::startSignIn(const QHttpServerRequest &request)
{
    const auto query = form_codec::decode(request.url().query(QUrl::FullyEncoded).toUtf8());
    const bool quick = query && form_codec::value(*query, QStringLiteral("mode")) ==
                                    QStringLiteral("quick_create");
    const QString username =
        query ? form_codec::value(*query, QStringLiteral("username")).value_or(QString()).trimmed()
              : QString();

    // The verifier stays here; only its S256 challenge travels in the link.
    const QString verifier = QString::fromLatin1(base64Url(randomBytes(32)));
    // The hash is taken over the verifier's text, not over the 32 raw bytes, since the text is
    // what callback() sends and what gets hashed for the comparison.
    const QString challenge = QString::fromLatin1(
        base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
    const QString state = QString::fromLatin1(base64Url(randomBytes(16)));
    // Stored before the link is handed out, so that the callback can find it. At 65 entries the
    // oldest goes, and its callback will then be answered as unknown.
    m_pending.append({state, verifier});
    while (m_pending.size() > maxPending)
        m_pending.removeFirst();

    FormPairs parameters{{QStringLiteral("client_id"), m_clientId},
                         {QStringLiteral("redirect_uri"), m_redirectUri.toString()},
                         {QStringLiteral("state"), state},
                         {QStringLiteral("code_challenge"), challenge},
                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    if (quick) {
        parameters.append({QStringLiteral("mode"), QStringLiteral("quick_create")});
        parameters.append({QStringLiteral("username"), username});
    }
    const QString link = QStringLiteral("tesmo://authorize?") + form_codec::encode(parameters);
    // The link is given twice: the refresh opens it at once, and the button serves when the
    // browser ignores that. It is escaped because it stands in an attribute and its parameters are
    // joined by ampersands.
    return page(
        QStringLiteral("正在打开 Tesmo"),
        QStringLiteral("<h1>正在打开 Tesmo…</h1>"
                       "<p>请在 Tesmo 中确认。浏览器没有打开 Tesmo 时，点下面的按钮。</p>"
                       "<p><a class=\"button\" id=\"open-tesmo\" href=\"%1\">打开 Tesmo</a>"
                       "</p><p><a href=\"/\">返回</a></p>")
            .arg(escaped(link)),
        QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1\">").arg(escaped(link)));
}

// The state is checked before anything else in the query is believed, including an error, so a
// visit that does not belong to a sign-in started here goes no further.
void DemoClient::callback(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const auto query = form_codec::decode(request.url().query(QUrl::FullyEncoded).toUtf8());
    // A missing parameter and an undecodable query both read as an empty string, so the checks
    // below need to test for emptiness alone.
    auto value = [&](const char *name) {
        return query ? form_codec::value(*query, QString::fromLatin1(name)).value_or(QString())
                     : QString();
    };
    const QString state = value("state");
    QString verifier;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (!state.isEmpty() && m_pending.at(i).first == state) {
            // Taking the entry out makes a state good for one callback: reloading the result page
            // gets the unknown-request answer instead of a second exchange of the same code.
            verifier = m_pending.takeAt(i).second;
            break;
        }
    }
    const QString back = QStringLiteral("<p><a href=\"/\">再试一次</a></p>");
    if (verifier.isEmpty()) {
        answerPage(responder,
                   page(QStringLiteral("未知的登录请求"),
                        QStringLiteral("<h1 class=\"error\">未知的登录请求</h1>"
                                       "<p>这个返回地址不属于本应用发起的登录。</p>") +
                            back),
                   QHttpServerResponder::StatusCode::BadRequest);
        return;
    }
    // By now the pending entry is used up, so trying again after a refusal has to start from the
    // first page with a new state.
    if (!value("error").isEmpty()) {
        answerPage(responder,
                   page(QStringLiteral("未登录"),
                        QStringLiteral("<h1>未登录</h1><p>Tesmo 返回了错误 "
                                       "<code id=\"error\">%1</code>：你拒绝了这次登录。</p>")
                                .arg(escaped(value("error"))) +
                            back));
        return;
    }

    QNetworkRequest exchange(m_serviceUrl.resolved(QUrl(QStringLiteral("/oauth/v1/token"))));
    exchange.setHeader(QNetworkRequest::ContentTypeHeader,
                       QByteArrayLiteral("application/x-www-form-urlencoded"));
    // redirect_uri must be the same text that startSignIn() put into the link, as OAuth ties a
    // code to it. The verifier shows that the one redeeming the code is the one who began the
    // sign-in.
    const QByteArray form =
        form_codec::encode({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                            {QStringLiteral("code"), value("code")},
                            {QStringLiteral("redirect_uri"), m_redirectUri.toString()},
                            {QStringLiteral("client_id"), m_clientId},
                            {QStringLiteral("code_verifier"), verifier}})
            .toLatin1();
    QNetworkReply *reply = m_network.post(exchange, form);
    // The answer has to wait for the service, but this function returns now. A responder can be
    // moved but not copied, so a shared pointer carries it into the handler and keeps it alive
    // until then.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    // With `this` as context, the handler is not run once the client has been destroyed.
    connect(reply, &QNetworkReply::finished, this, [reply, held, back] {
        reply->deleteLater();
        // The body is read even when the request failed, since a token endpoint reports its errors
        // as JSON with an error status. A body that is not JSON gives an empty object, hence no
        // account and no error name.
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const QString account = answer.value(QStringLiteral("account")).toString();
        if (reply->error() == QNetworkReply::NoError && !account.isEmpty()) {
            answerPage(*held, page(QStringLiteral("已登录"),
                                   QStringLiteral("<h1>已用 Tesmo 登录</h1><p>你的 Pavi号：</p>"
                                                  "<p class=\"account\" id=\"account\">%1</p>")
                                           .arg(escaped(account)) +
                                       back));
            return;
        }
        // The service's own error name comes first; the network layer's text fills in when there
        // is none, for example when the connection was refused.
        QString reason = answer.value(QStringLiteral("error")).toString();
        if (reason.isEmpty())
            reason = reply->errorString();
        answerPage(*held,
                   page(QStringLiteral("登录失败"),
                        QStringLiteral("<h1 class=\"error\">登录失败</h1><p>兑换授权码时出错："
                                       "<code id=\"error\">%1</code></p>")
                                .arg(escaped(reason)) +
                            back),
                   QHttpServerResponder::StatusCode::BadGateway);
    });
}

// Returns true on all paths, meaning that the request has been taken over, even where callback()
// will answer later.
bool DemoClient::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    const QString path = request.url().path();
    if (path == QLatin1String("/"))
        answerPage(responder, startPage());
    else if (path == QLatin1String("/start"))
        answerPage(responder, startSignIn(request));
    else if (path == m_redirectUri.path())
        callback(request, std::move(responder));
    else
        responder.write(QHttpServerResponder::StatusCode::NotFound);
    return true;
}

// The base class requires this handler for requests that handleRequest() turns down by returning
// false.
void DemoClient::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace tesmo::service
