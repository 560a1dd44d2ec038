/*
 * Supplies no position source, so callers must test the pointer before use.
 */
#include "drivers/location/location_driver.h"

namespace ulmaro::drivers {

std::unique_ptr<location_driver> new_location_driver() {
    return nullptr;
}

}  // namespace ulmaro::drivers
