#pragma once

#include <QNetworkInformation>

#include <optional>

namespace tesmo {

// Tells from successive reachability reports when the network came back: the
// service's site or the internet is reachable again after a report that it
// was not. The first report only sets where it starts; an unknown one says
// nothing.
class ReachabilityWatch
{
public:
    using Reachability = QNetworkInformation::Reachability;

    // True when this report brings the network back.
    bool report(Reachability reachability);

private:
    std::optional<bool> m_reachable;
};

} // namespace tesmo
