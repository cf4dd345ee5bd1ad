#pragma once

#include "storage/application_repository.h"
#include "storage/client_token_repository.h"
#include "storage/code_repository.h"
#include "storage/database.h"
#include "storage/message_repository.h"
#include "storage/token_repository.h"
#include "storage/user_repository.h"

namespace tesmo::service {

// The service's records, one repository per area, over one database.
//
// Any operation that meets a database error throws StoreUnavailable; an empty
// answer or false means the row is really absent or the write really lost to
// another one.
class Store
{
public:
    // Opens (creating the folder, the file and the schema as needed).
    bool open(const QString &path, QString *error) { return m_database.open(path, error); }

    Database &database() { return m_database; }
    UserRepository &users() { return m_users; }
    TokenRepository &tokens() { return m_tokens; }
    MessageRepository &messages() { return m_messages; }
    ApplicationRepository &applications() { return m_applications; }
    CodeRepository &codes() { return m_codes; }
    ClientTokenRepository &clientTokens() { return m_clientTokens; }

private:
    Database m_database;
    UserRepository m_users{m_database};
    TokenRepository m_tokens{m_database};
    MessageRepository m_messages{m_database};
    ApplicationRepository m_applications{m_database};
    CodeRepository m_codes{m_database};
    ClientTokenRepository m_clientTokens{m_database};
};

} // namespace tesmo::service
