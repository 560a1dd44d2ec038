#pragma once

// The power state the hardware resource server publishes from start-up, in category 0x10205041:
// charging status 1, battery level 7, battery status 0. The values never change.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::service {
class property;
}

namespace ulmaro::epoc {

inline constexpr std::uint32_t hwrm_power_category = 0x10205041;
inline constexpr std::uint32_t hwrm_battery_level_key = 1;
inline constexpr std::uint32_t hwrm_battery_status_key = 2;
inline constexpr std::uint32_t hwrm_charging_status_key = 3;

class power_data {
public:
    explicit power_data(kernel_system &kern);

    service::property *charging_status;
    service::property *battery_level;
    service::property *battery_status;
};

} // namespace ulmaro::epoc
