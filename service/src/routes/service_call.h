#pragma once

// What the route files of ServiceServer share: the call being answered and
// the readings and refusals every area uses alike.

#include "common/form_codec.h"
#include "http/http_connection.h"
#include "http/http_error.h"
#include "http/json_body.h"
#include "routes/service_server.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include <optional>

namespace tesmo::service {

struct ServiceServer::Call
{
    const HttpRequest &request;
    HttpConnection *connection;
    QStringList segments;
    FormPairs query;
    // The segment a route's pattern leaves open (a message id, a client id).
    QString target;
    // The answer is not given on return: a stream, or one after hashing.
    bool deferred = false;
    // The matched route's method and path pattern, for the log.
    QByteArray route;

    QJsonObject jsonBody() const { return json_body::decode(request.body); }

    std::optional<QString> parameter(const QString &name) const
    {
        return form_codec::value(query, name);
    }
};

struct ServiceServer::AuthorizationInput
{
    QString clientId;
    QString redirectUri;
    QString state;
    QString codeChallenge;
    Application application;
};

// Thrown by the token endpoint, whose errors follow RFC 6749 section 5.2, and
// by the userinfo route (RFC 6750 section 3: 401 with a challenge).
struct OAuthError
{
    QString code;
    QString description;
    int status = 400;
};

namespace calls {

extern const QStringList levels;

QString signedOutMessage();
// A refusal the client caused: it counts against the attempt limits.
bool isRefusal(int status);

// Keys of the attempt limits.
QString addressKey(const QHostAddress &address);
QString accountKey(qint64 userId);
QString identifierKey(const QString &identifier);

QString bearer(const HttpRequest &request);
int codePoints(const QString &text);
// Throw HttpError 400 when the field is missing or not a string.
QString requiredText(const QJsonObject &body, const QString &key);
std::optional<QString> optionalText(const QJsonObject &body, const QString &key);

bool isUsername(const QString &text);
void checkEmail(const QString &email);
void checkPassword(const QString &password);

QJsonObject userJson(const User &user);
QJsonObject data(const QJsonValue &value);

} // namespace calls

template <typename T>
void ServiceServer::later(Call &call, const QStringList &keys, QFuture<T> work,
                          std::function<Reply(const T &)> finish)
{
    call.deferred = true;
    ++m_pendingHashes;
    auto *watcher = new QFutureWatcher<T>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, keys, finish = std::move(finish), route = call.route,
             connection = QPointer<HttpConnection>(call.connection)] {
                watcher->deleteLater();
                --m_pendingHashes;
                // Guesses sent all at once are hashed side by side: past the
                // limit, their outcome is not told. Counted even when the
                // client has gone.
                Reply reply;
                if (const auto wait = m_attempts.retryAfter(keys, now())) {
                    reply = tooManyAttempts(*wait, false);
                } else {
                    reply = guarded(route, [&] { return finish(watcher->result()); });
                    if (calls::isRefusal(reply.status))
                        m_attempts.recordFailure(keys, now());
                }
                if (connection)
                    send(connection, reply);
            });
    watcher->setFuture(work);
}

} // namespace tesmo::service
