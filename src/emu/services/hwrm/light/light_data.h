#pragma once

// The light status the hardware resource server publishes: 31 light targets, all in status 2,
// in property 0x101F7A01 / 0x2001. Up to epoc93fp1 the property is an integer holding the first
// eight statuses as nibbles; later it is the 248-byte array of {target, status} pairs.

#include <array>
#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::service {
class property;
}

namespace ulmaro::epoc {

inline constexpr std::uint32_t hwrm_light_category = 0x101F7A01;
inline constexpr std::uint32_t hwrm_light_status_key = 0x2001;
inline constexpr std::size_t light_target_count = 31;

struct light_target_status {
    std::uint32_t target;
    std::uint32_t status;
};
static_assert(sizeof(light_target_status) == 8);

class light_data {
public:
    explicit light_data(kernel_system &kern);

    // Writes the targets into the status property; whether setting it succeeded.
    bool publish();

    std::array<light_target_status, light_target_count> targets;
    service::property *status_property;
    bool integer_form;
};

} // namespace ulmaro::epoc
