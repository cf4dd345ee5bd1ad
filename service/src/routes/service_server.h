#pragma once

#include "common/form_codec.h"
#include "events/event_hub.h"
#include "events/event_relay.h"
#include "http/http_server.h"
#include "routes/attempt_limiter.h"
#include "routes/service_options.h"
#include "storage/store.h"

#include <QFuture>
#include <QJsonObject>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <optional>

namespace tesmo::service {

struct RegisteredApplication
{
    QString clientId;
    QString sendingKey;
};

// The Tesmo service over HTTP: accounts, messages, the event stream, client
// applications with the authorization code flow, and sending.
class ServiceServer : public HttpServer
{
    Q_OBJECT

public:
    explicit ServiceServer(ServiceOptions options, QObject *parent = nullptr);
    ~ServiceServer() override;

    // Opens the database; the server answers nothing useful before this.
    bool open(QString *error);

    Store &store() { return m_store; }
    EventHub &events() { return m_events; }
    const ServiceOptions &options() const { return m_options; }
    // Sign-ins and registrations whose password is being hashed or waits to be.
    int pendingHashes() const { return m_pendingHashes; }
    QDateTime now() const { return m_options.clock(); }

    // A refresh token presented again this soon after its rotation gets the
    // pair it was rotated into once more: the answer may have been lost on
    // its way. Later, it ends its family as any replay does.
    static constexpr std::chrono::seconds refreshReuseInterval{60};

    // Shared by the routes and the command line. The first three throw
    // HttpError for bad input. createUser hashes on the calling thread.
    User createUser(const std::optional<QString> &username, const std::optional<QString> &email,
                    const std::optional<QString> &displayName, const QString &password);
    RegisteredApplication registerApplication(const QString &name, const QString &description,
                                              const QStringList &redirectUris,
                                              const QString &clientId = {});
    Message deliver(qint64 userId, const QString &title, const QString &body, const QString &level,
                    const QString &sourceName);
    // A new sending key for an existing application; the old one stops working.
    std::optional<QString> reissueSendingKey(const QString &clientId);

protected:
    void handleRequest(const HttpRequest &request, HttpConnection *connection) override;
    QByteArray errorBody(int status) const override;

private:
    struct Call;
    struct Reply
    {
        Reply(int status = 200, QJsonObject body = {}, bool noStore = false)
            : status(status), body(std::move(body)), noStore(noStore)
        {}
        int status;
        QJsonObject body;
        bool noStore;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    Reply route(Call &call);
    // Turns a thrown HttpError or OAuthError into the answer its route gives.
    // Anything else is logged by `route`, read once `work` has failed, as
    // routing fills it in.
    static Reply guarded(const QByteArray &route, const std::function<Reply()> &work);
    static void send(HttpConnection *connection, const Reply &reply);
    static Reply tooManyAttempts(qint64 retryAfter, bool oauth);
    // Sign-ins and the like: refused with 429 while any of the keys is at its
    // limit of failures, else a refusal counts against them.
    Reply attempt(Call &call, const QStringList &keys, bool oauth,
                  const std::function<Reply()> &work);
    // Answers the call once `work` (on the hashing pool) is done, with what
    // `finish` makes of its result on the event loop.
    template <typename T>
    void later(Call &call, const QStringList &keys, QFuture<T> work,
               std::function<Reply(const T &)> finish);
    void checkNewUser(const std::optional<QString> &username, const std::optional<QString> &email,
                      const std::optional<QString> &displayName, const QString &password);
    User insertUser(const std::optional<QString> &username, const std::optional<QString> &email,
                    const std::optional<QString> &displayName, const QByteArray &passwordHash);
    AccessGrant authenticate(const Call &call);

    struct TokenPair
    {
        QString access;
        QString refresh;
    };
    // A new pair of a new or renewed sign-in, stored; the answer's tokens.
    QJsonObject issueTokens(qint64 userId, const QString &family);
    void storeTokens(const TokenPair &pair, qint64 userId, const QString &family,
                     const QDateTime &at);
    QJsonObject tokensAnswer(const TokenPair &pair, qint64 expiresIn) const;
    // None when another request rotated the token first.
    std::optional<QJsonObject> rotate(const RefreshRecord &record, const QString &token,
                                      const QString &hash);
    // The pair a rotated token gave, while it may still be presented again.
    std::optional<QJsonObject> reissue(const RefreshRecord &record, const QString &token,
                                       const QString &hash);

    // Routes, by area: service_accounts.cpp, service_messages.cpp,
    // service_authorization.cpp, service_events.cpp.
    Reply registerAccount(Call &call);
    Reply login(Call &call);
    Reply refresh(Call &call);
    Reply logout(Call &call);
    Reply me(Call &call);
    Reply listMessages(Call &call);
    Reply markRead(Call &call);
    Reply deleteMessage(Call &call);
    Reply applicationInfo(Call &call);
    Reply authorize(Call &call);
    Reply quickAccount(Call &call);
    Reply token(Call &call);
    Reply grantTokens(Call &call);
    Reply userinfo(Call &call);
    Reply notify(Call &call);
    Reply stream(Call &call);

    struct AuthorizationInput;
    AuthorizationInput readAuthorization(const QJsonObject &body);
    QString issueCode(const AuthorizationInput &input, qint64 userId);
    // Whether the address, in its normal form, is one the application registered.
    bool isRegistered(const QString &clientId, const QString &redirectUri);

    ServiceOptions m_options;
    Store m_store;
    EventHub m_events;
    EventRelay m_relay;
    AttemptLimiter m_attempts;
    // Each Argon2id hash takes 64 MiB: a few at a time, the rest wait.
    QThreadPool m_hashers;
    int m_pendingHashes = 0;
};

} // namespace tesmo::service
