// Events: a stream of the signed-in user's changes, fed by the relay.
#include "routes/service_call.h"

namespace tesmo::service {

using namespace calls;

ServiceServer::Reply ServiceServer::stream(Call &call)
{
    const AccessGrant grant = authenticate(call);
    m_events.open(grant.userId, grant.family, call.connection);
    call.deferred = true;
    return {};
}

} // namespace tesmo::service
