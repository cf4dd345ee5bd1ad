#include "host/reachability_watch.h"

namespace tesmo {

bool ReachabilityWatch::report(Reachability reachability)
{
    if (reachability == Reachability::Unknown)
        return false;
    // Local reach (this host or its link only) cannot reach a service.
    const bool reachable =
        reachability == Reachability::Site || reachability == Reachability::Online;
    const bool cameBack = m_reachable.has_value() && !*m_reachable && reachable;
    m_reachable = reachable;
    return cameBack;
}

} // namespace tesmo
