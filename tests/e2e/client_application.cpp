/*
 * Runs the client's half of an authorization-code sign-in with PKCE, blocking the calling test
 * while events go on being served. The order matters: listen() gives the redirect URI its port,
 * registerWith() stores the client id, and authorizeLink() stores the verifier that exchange()
 * sends later. A second authorizeLink() replaces that verifier and the state, so a code from the
 * earlier link no longer matches. Returns are queued by the listener and taken oldest first.
 */
#include "client_application.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

namespace {

// Uses '-' and '_' for '+' and '/' and drops the '=' padding, so the text needs no escaping in a
// query: 32 bytes give 43 characters, 12 give 16.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomText(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // bounded(256) excludes its limit, so a byte takes any value from 0 to 255; the loop fills the
    // whole uninitialized array before it is read.
    for (char &c : data)
        c = char(QRandomGenerator::system()->bounded(256));
    return base64Url(data);
}

} // namespace

ClientApplication::ClientApplication(QObject *parent) : QObject(parent)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &ClientApplication::onConnection);
}

bool ClientApplication::listen()
{
    return m_listener.listen(QHostAddress::LocalHost);
}

QUrl ClientApplication::redirectUri() const
{
    // serverPort() is 0 until listen() has succeeded, so the address is usable only after that.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/callback").arg(m_listener.serverPort()));
}

bool ClientApplication::registerWith(const QString &service, const QString &database,
                                     const QString &name, const QUrl &redirectUri)
{
    QProcess add;
    add.start(service, {QStringLiteral("app"), QStringLiteral("add"), QStringLiteral("--name"),
                        name, QStringLiteral("--redirect-uri"), redirectUri.toString(),
                        QStringLiteral("--database"), database});
    // waitForFinished() is also false when the program cannot start or runs past 30 seconds.
    if (!add.waitForFinished(30000) || add.exitCode() != 0) {
        qWarning("app add failed: %s", add.readAllStandardError().constData());
        return false;
    }
    const QString printed = QString::fromUtf8(add.readAllStandardOutput());
    // captured(1) is empty without a match. A missing client id makes registration fail; a missing
    // sending key just leaves that field empty.
    m_clientId = QRegularExpression(QStringLiteral("Client id: (\\S+)")).match(printed).captured(1);
    m_sendingKey =
        QRegularExpression(QStringLiteral("Sending key: (\\S+)")).match(printed).captured(1);
    return !m_clientId.isEmpty();
}

QUrl ClientApplication::authorizeLink(const QUrl &redirectUri, const QString &username)
{
    m_verifier = randomText(32);
    m_state = randomText(12);
    // The hash covers the verifier's text, not the random bytes behind it, because the text is
    // what exchange() sends for the service to hash again.
    const QString challenge =
        base64Url(QCryptographicHash::hash(m_verifier.toLatin1(), QCryptographicHash::Sha256));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"),
                       QString::fromUtf8(QUrl::toPercentEncoding(redirectUri.toString())));
    query.addQueryItem(QStringLiteral("state"), m_state);
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!username.isEmpty()) {
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("quick_create"));
        query.addQueryItem(QStringLiteral("username"), username);
    }
    QUrl link(QStringLiteral("tesmo://authorize"));
    link.setQuery(query);
    return link;
}

void ClientApplication::onConnection()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_listener.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The request line may arrive in pieces. Until its line end is there, the bytes stay
        // buffered in the socket and the next readyRead looks again.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            // "GET /callback?code=…&state=… HTTP/1.1"
            const QList<QByteArray> parts = socket->readLine().trimmed().split(' ');
            // value(1) is empty when the line has no second word; an empty map is then queued like
            // any other return.
            const QUrl target(QString::fromLatin1(parts.value(1)));
            QMap<QString, QString> values;
            // When a name is repeated, the last value stays.
            for (const auto &[name, value] : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
                values.insert(name, value);
            m_returns << values;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            // Closes after the pending answer has been written.
            socket->disconnectFromHost();
        });
    }
}

std::optional<QMap<QString, QString>> ClientApplication::waitForReturn(int timeoutMs)
{
    // qWaitFor() keeps processing events, without which the listener in this thread could not
    // accept the connection being waited for.
    if (!QTest::qWaitFor([this] { return !m_returns.isEmpty(); }, timeoutMs))
        return std::nullopt;
    return m_returns.takeFirst();
}

std::optional<QString> ClientApplication::exchange(const QUrl &service, const QString &code,
                                                   const QUrl &redirectUri)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    // OAuth requires the same redirect URI here as in the link.
    form.addQueryItem(QStringLiteral("redirect_uri"),
                      QString::fromUtf8(QUrl::toPercentEncoding(redirectUri.toString())));
    form.addQueryItem(QStringLiteral("client_id"), m_clientId);
    form.addQueryItem(QStringLiteral("code_verifier"), m_verifier);
    QNetworkAccessManager network;
    QNetworkRequest request(service.resolved(QUrl(QStringLiteral("/oauth/v1/token"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = network.post(request, form.toString(QUrl::FullyEncoded).toLatin1());
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply finishes through this loop's events, so the signal cannot come before the
    // connection above is made.
    loop.exec();
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    // The answer may carry more (tokens); the account number is all we need.
    const QString account =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("account")).toString();
    // A body that is not JSON, or whose account is not a string, gives an empty account and so
    // counts as a failure even with a success status.
    if (reply->error() != QNetworkReply::NoError || account.isEmpty()) {
        qWarning("token exchange failed: %s", body.constData());
        return std::nullopt;
    }
    return account;
}
