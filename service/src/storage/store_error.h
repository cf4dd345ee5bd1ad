#pragma once

#include <stdexcept>

namespace tesmo::service {

// The database itself failed (gone, locked, broken): a look-up that finds
// nothing must not be told from one that could not look.
class StoreUnavailable : public std::runtime_error
{
public:
    StoreUnavailable() : std::runtime_error("store unavailable") {}
};

} // namespace tesmo::service
