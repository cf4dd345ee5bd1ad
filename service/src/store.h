#pragma once

#include "application_repository.h"
#include "client_token_repository.h"
#include "code_repository.h"
#include "database.h"
#include "message_repository.h"
#include "token_repository.h"
#include "user_repository.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tesmo::service {

// The service's records, one repository per area, over one database.
//
// Any operation that meets a database error throws StoreUnavailable; an empty
// answer or false means the row is really absent or the write really lost to
// another one.
class Store : public QObject
{
    Q_OBJECT

public:
    Store();

    // Opens (creating the folder, the file and the schema as needed).
    bool open(const QString &path, QString *error) { return m_database.open(path, error); }

    Database &database() { return m_database; }
    UserRepository &users() { return m_users; }
    TokenRepository &tokens() { return m_tokens; }
    MessageRepository &messages() { return m_messages; }
    ApplicationRepository &applications() { return m_applications; }
    CodeRepository &codes() { return m_codes; }
    ClientTokenRepository &clientTokens() { return m_clientTokens; }

    // False when the event could not be sent (the caller delivers it here).
    bool notify(const QByteArray &payload);
    // On a connection of its own, watched so that its loss is noticed even
    // when no request comes.
    bool listen(QObject *context, std::function<void(const QByteArray &)> handler);

Q_SIGNALS:
    // The events link is back after a loss: what other instances sent in
    // between never arrived here.
    void eventsResumed();

private:
    QString channel() const;
    bool subscribe(QSqlDatabase &connection);

    Database m_database;
    UserRepository m_users{m_database};
    TokenRepository m_tokens{m_database};
    MessageRepository m_messages{m_database};
    ApplicationRepository m_applications{m_database};
    CodeRepository m_codes{m_database};
    ClientTokenRepository m_clientTokens{m_database};
    bool m_notificationsConnected = false;
    QPointer<QObject> m_listenContext;
    std::function<void(const QByteArray &)> m_listenHandler;
};

} // namespace tesmo::service
