#include "ldd/hal/hal.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/hal_buffer.h"
#include "kernel/thread.h"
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
        // The HAL writes records of up to 80 bytes: the answer goes through the same checked
        // buffer as the executive calls', never straight into an unchecked guest pointer.
        kernel::hal_buffer destination(caller ? caller->owning_process() : nullptr, a2);
        if (!destination.get()) {
            LOG_ERROR(ldd_mmcif, "HAL get destination data pointer is invalid!");
            return -6;
        }
        const std::int32_t result = sys->get_hal_info(a1, destination.get());
        return destination.write_back() ? result : -6;
    }
    default:
        LOG_TRACE(ldd_mmcif, "Unimplemented control opcode {}", opcode);
        return 0;
    }
}

std::int32_t hal_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented request opcode {}", opcode);
    request.complete(epoc::error_not_supported);
    return 0;
}

}  // namespace ulmaro::ldd
