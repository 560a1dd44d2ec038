#include "ldd/hal/hal.h"

#include "common/log.h"
#include "ldd/system_port.h"

namespace ulmaro::ldd {

namespace {

enum hal_opcode : std::int32_t {
    hal_set = 6,
    hal_get = 7,
};

}  // namespace

std::int32_t hal_channel::do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t a2) {
    switch (opcode) {
    case hal_set:
        LOG_ERROR(ldd_mmcif, "HAL set data is currently unsupported on the emulator!");
        return 0;
    case hal_get: {
        const std::optional<mem::guest_memory> memory = memory_of(caller);
        std::uint8_t *destination = memory ? memory->resolve_contiguous(a2, 4, arm::permission_write) : nullptr;
        if (!destination) {
            LOG_ERROR(ldd_mmcif, "HAL get destination data pointer is invalid!");
            return -6;
        }
        return sys->get_hal_info(a1, destination);
    }
    default:
        LOG_TRACE(ldd_mmcif, "Unimplemented control opcode {}", opcode);
        return 0;
    }
}

std::int32_t hal_channel::do_request(epoc::notify_info, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented request opcode {}", opcode);
    return 0;
}

}  // namespace ulmaro::ldd
