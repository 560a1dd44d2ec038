/*
 * Defines the three integer properties in the initialiser list and sets them in the body, because
 * make_hwrm_property fixes only type and size and leaves the value unset.
 */
#include "services/hwrm/power/power_data.h"

#include "kernel/property.h"
#include "services/hwrm/resource.h"

namespace ulmaro::epoc {

power_data::power_data(kernel_system &kern)
    : charging_status(make_hwrm_property(kern, hwrm_power_category, hwrm_charging_status_key, service::property_int, 4))
    , battery_level(make_hwrm_property(kern, hwrm_power_category, hwrm_battery_level_key, service::property_int, 4))
    , battery_status(make_hwrm_property(kern, hwrm_power_category, hwrm_battery_status_key, service::property_int, 4)) {
    charging_status->set_int(1);
    battery_level->set_int(7);
    battery_status->set_int(0);
}

} // namespace ulmaro::epoc
