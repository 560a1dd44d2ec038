#pragma once

// What the window server asks of the emulated system about the current device. Whoever makes
// the server supplies the source; without one the device counts as an ordinary one.

#include <cstdint>
#include <functional>
#include <optional>

namespace ulmaro {

struct window_device_info {
    bool uiq3 = false;
    bool listed_product = false;
    std::optional<std::uint32_t> machine_uid;
    bool uiq2 = false;
};
using window_device_source = std::function<window_device_info()>;

}  // namespace ulmaro
