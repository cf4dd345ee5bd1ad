#pragma once

#include "api/api_exception.h"
#include "api/records.h"
#include "authorization/authorization_request.h"
#include "session/session.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tesmo {

class MessageEventStream;

struct ApiClientOptions
{
    // How long an ordinary request may take, from sending to the last byte of
    // its answer (the event stream has none). Past it the request fails like
    // a lost connection, so a refresh on a silent connection still ends.
    std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
};

// The program's one client of the Tesmo service.
class ApiClient : public QObject
{
    Q_OBJECT

public:
    // The build-time base URL (config.h).
    static QUrl defaultBaseUrl();

    explicit ApiClient(Session &session, QUrl baseUrl = defaultBaseUrl(),
                       ApiClientOptions options = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    Session &session() const { return m_session; }
    const QUrl &baseUrl() const { return m_baseUrl; }

    std::chrono::milliseconds transferTimeout() const { return m_options.transferTimeout; }
    // The base URL followed by `path` (which starts with "/" and may carry a
    // query), parsed as one URI.
    QUrl address(const QString &path) const;

    // Endpoints.
    // Signs in to an existing account or registers a new one (`identifier`
    // is then the e-mail address).
    enum class Login
    {
        SignIn,
        Register
    };
    QCoro::Task<QJsonObject> login(QString identifier, QString password,
                                   std::optional<QString> displayName, Login kind);
    QCoro::Task<> logout();
    QCoro::Task<User> me();
    QCoro::Task<MessagePage> messages(MessageQuery query);
    QCoro::Task<> markRead(QString id);
    QCoro::Task<> deleteMessage(QString id);
    QCoro::Task<QJsonObject> authorizationApplication(AuthorizationRequest request);
    QCoro::Task<QUrl> authorizeApplication(AuthorizationRequest request);
    QCoro::Task<QuickAccountResult> quickAccount(AuthorizationRequest request, QString password);

    // The realtime stream: nothing is sent until start() is called on it. The
    // caller owns the returned object; deleting it or calling cancel() closes
    // the connection.
    MessageEventStream *messageEvents(QObject *parent = nullptr);

    // Single-flight token refresh; true when the service gave new tokens
    // (in use at once, stored as soon as the keychain can). Never throws for
    // a failed refresh.
    QCoro::Task<bool> refresh();

    enum class Method
    {
        Get,
        Post,
        Delete
    };
    struct RequestOptions
    {
        Method method = Method::Get;
        std::optional<QJsonObject> body = std::nullopt;
        bool authenticated = true;
        bool allowRefresh = true;
    };
    // The transport every endpoint goes through. (Callers pass named values:
    // g++ 12 mishandles temporaries of a co_await expression.)
    QCoro::Task<QJsonObject> request(QString path, RequestOptions options);

private:
    QCoro::Task<bool> performRefresh();

    Session &m_session;
    QUrl m_baseUrl;
    ApiClientOptions m_options;
    QList<QPointer<QNetworkReply>> m_replies; // in flight, owned by their requests
    // Private class of the single-flight refresh (see api_client.cpp).
    class RefreshFlight;
    QPointer<RefreshFlight> m_refreshFlight;
    QCoro::Task<> runRefreshFlight(QPointer<RefreshFlight> flight);
};

} // namespace tesmo
