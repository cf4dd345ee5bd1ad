#include "authorization_request.h"

#include "form_query.h"

namespace tesmo {

// Implemented in the authorization request change.
std::optional<AuthorizationRequest> AuthorizationRequest::tryParse(const QUrl &)
{
    return std::nullopt;
}

} // namespace tesmo
