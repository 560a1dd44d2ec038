#pragma once

// A host source of position fixes. The system has none: the factory returns an empty pointer, so
// the location server has no fixes to give.

#include <functional>
#include <memory>

namespace ulmaro::drivers {

struct location_fix {
    double latitude = 0;
    double longitude = 0;
    float altitude = 0;
    float horizontal_accuracy = 0;
    float vertical_accuracy = 0;
    float speed = 0;
    float speed_accuracy = 0;
    float heading = 0;
    float heading_accuracy = 0;
};

class location_driver {
public:
    // Called for each fix, on a thread of the driver's own.
    using fix_callback = std::function<void(const location_fix &)>;

    virtual ~location_driver() = default;

    // Delivers fixes through the callback until stop.
    virtual void start(fix_callback callback) = 0;
    virtual void stop() = 0;
};

// Always empty: no host location source exists.
std::unique_ptr<location_driver> new_location_driver();

} // namespace ulmaro::drivers
