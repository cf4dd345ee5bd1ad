#pragma once

#include "api/api_exception.h"
#include "api/records.h"
#include "authorization/authorization_request.h"
#include "platform/timers.h"
#include "session/session.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace tesmo {

class MessageEventStream;

struct ApiClientOptions
{
    // How long an ordinary request may take, from sending to the last byte of
    // its answer (the event stream has none). Past it the request fails like
    // a lost connection.
    std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
    // The same for a refresh, which waits longer than the reference service
    // may take to read a request (10 s for the header, then 30 s for the
    // body): given up earlier, the service may still rotate the pair. A
    // refresh on a silent connection still ends.
    std::chrono::milliseconds refreshTimeout = std::chrono::seconds(45);
};

// The program's one client of the Tesmo service.
class ApiClient : public QObject
{
    Q_OBJECT

public:
    // The build-time base URL (config.h).
    static QUrl defaultBaseUrl();

    ApiClient(Session &session, const Timers &timers, QUrl baseUrl = defaultBaseUrl(),
              ApiClientOptions options = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    Session &session() const { return m_session; }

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
    QCoro::Task<ClientApplication> authorizationApplication(AuthorizationRequest request);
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

    // A refresh whose answer was lost (the connection dropped, or it timed
    // out) is asked again with the same token after these pauses, on the
    // client's timers: the service may have rotated the pair, and gives the
    // same new one again for 60 s after it did.
    static constexpr std::array<std::chrono::milliseconds, 3> refreshRetryDelays{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    // No retry leaves later than this after the first attempt did, so that
    // it reaches the service within those 60 s of a rotation.
    static constexpr std::chrono::milliseconds refreshRetryWindow = std::chrono::seconds(50);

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
        // The client's transfer time-out when none.
        std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    };
    // The transport every endpoint goes through. (Callers pass named values:
    // g++ 12 mishandles temporaries of a co_await expression.)
    QCoro::Task<QJsonObject> request(QString path, RequestOptions options);

private:
    enum class RefreshAttempt
    {
        Renewed,
        Refused, // the service turned the token down: signed out
        Lost,    // no answer came: the service may have rotated the pair
        Failed,  // anything else; the pair is kept
    };
    QCoro::Task<bool> performRefresh();
    QCoro::Task<RefreshAttempt> attemptRefresh(QString token);

    Session &m_session;
    const Timers &m_timers;
    QUrl m_baseUrl;
    ApiClientOptions m_options;
    QList<QPointer<QNetworkReply>> m_replies; // in flight, owned by their requests
    // Private class of the single-flight refresh (see api_client.cpp).
    class RefreshFlight;
    std::unique_ptr<RefreshFlight> m_refreshFlight;
    QCoro::Task<> runRefreshFlight();
};

} // namespace tesmo
