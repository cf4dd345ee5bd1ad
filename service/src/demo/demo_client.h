#pragma once

#include <QAbstractHttpServer>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>

class QHttpServerResponder;

namespace tesmo::service {

// The demo client application that `--demo` serves on its redirect address: a
// start page whose button makes a PKCE pair and opens the tesmo://authorize
// link, and the callback page that exchanges the code with its verifier at
// the service's /oauth/v1/token and shows the account number (or the error
// the application was sent back with). It talks to the service over HTTP like
// any other client application.
class DemoClient : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Sign-ins started and not yet called back; the oldest are forgotten.
    static constexpr qsizetype maxPending = 64;

    DemoClient(QUrl serviceUrl, QString clientId, QUrl redirectUri, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    QByteArray startPage() const;
    QByteArray startSignIn(const QHttpServerRequest &request);
    void callback(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    QUrl m_serviceUrl;
    QString m_clientId;
    QUrl m_redirectUri;
    QNetworkAccessManager m_network;
    QList<QPair<QString, QString>> m_pending; // state → code verifier
};

} // namespace tesmo::service
