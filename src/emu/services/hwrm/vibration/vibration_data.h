#pragma once

// The vibration status the hardware resource server publishes (property 0x101F7A01 / 0x1001,
// always 2), and vibration switched on in the guest's vibration settings: key 1 of repository
// 0x10200C8B is set to 1 and saved, when the central repository server and that repository
// exist.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::service {
class central_repo;
class property;
} // namespace ulmaro::service

namespace ulmaro::epoc {

inline constexpr std::uint32_t hwrm_vibration_status_key = 0x1001;
inline constexpr std::uint32_t vibration_settings_repository = 0x10200C8B;

class vibration_data {
public:
    explicit vibration_data(kernel_system &kern);

    service::property *status_property;
    // Held from creation on; none without the server or the repository.
    service::central_repo *settings = nullptr;
};

} // namespace ulmaro::epoc
