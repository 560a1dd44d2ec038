#pragma once

// The host source of position fixes. The system has none: the factory gives an empty pointer,
// so the location server never starts position updates.

#include <memory>

namespace ulmaro::drivers {

class location_driver {
public:
    virtual ~location_driver() = default;
};

// Always empty.
std::unique_ptr<location_driver> new_location_driver();

}  // namespace ulmaro::drivers
