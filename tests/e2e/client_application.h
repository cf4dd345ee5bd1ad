#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <optional>

// A client application as the authorization flow knows one: it registers
// with the service, makes a PKCE pair and a state for each sign-in, builds the
// tesmo://authorize link, receives its return address on a loopback listener
// (its redirect URI) and exchanges the code with its verifier.
class ClientApplication : public QObject
{
    Q_OBJECT

public:
    explicit ClientApplication(QObject *parent = nullptr);

    // Listens on a free loopback port; the redirect URI is
    // http://127.0.0.1:<port>/callback.
    bool listen();
    QUrl redirectUri() const;

    // `tesmo-service app add`; false with the output on stderr when it fails.
    bool registerWith(const QString &service, const QString &database, const QString &name,
                      const QUrl &redirectUri);
    const QString &clientId() const { return m_clientId; }
    // What the application sends messages to its users with.
    const QString &sendingKey() const { return m_sendingKey; }

    // A fresh verifier, challenge and state, and the link that carries them.
    QUrl authorizeLink(const QUrl &redirectUri, const QString &username = {});
    const QString &state() const { return m_state; }

    // The query of the next return address that reached the listener.
    std::optional<QMap<QString, QString>> waitForReturn(int timeoutMs = 30000);

    // POST /oauth/v1/token with the code and the verifier: the account number
    // of the answer, or none (the error on stderr).
    std::optional<QString> exchange(const QUrl &service, const QString &code,
                                    const QUrl &redirectUri);

private:
    void onConnection();

    QTcpServer m_listener;
    QString m_clientId;
    QString m_sendingKey;
    QString m_verifier;
    QString m_state;
    QList<QMap<QString, QString>> m_returns;
};
