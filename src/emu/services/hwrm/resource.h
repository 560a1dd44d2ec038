#pragma once

// What a hardware resource session created: the light or the vibration service, to which every
// request numbered 1000 and above is handed. Also how the hardware resource data objects make
// their publish-and-subscribe properties.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::service {
class ipc_context;
class property;
} // namespace ulmaro::service

namespace ulmaro::epoc {

class resource_interface {
public:
    virtual ~resource_interface() = default;
    virtual void execute_command(service::ipc_context &ctx) = 0;
};

// The property of the category and key, made when the kernel lists none, defined as the type and
// size; its value is the caller's.
service::property *make_hwrm_property(kernel_system &kern, std::uint32_t category, std::uint32_t key,
    std::int32_t type, std::uint32_t size);

} // namespace ulmaro::epoc
