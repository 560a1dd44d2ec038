/*
 * Keeps guest code that opens the camera running without any camera behind it: calls are at most
 * logged, and no state is held.
 */
#include "ldd/oldcamera/oldcamera.h"

#include "common/log.h"
#include "kernel/kernel.h"

namespace ulmaro::ldd {

std::int32_t old_camera_channel::do_control(kernel::thread *, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    if (kern->get_epoc_version() <= epoc81a) {
        LOG_TRACE(ldd_mmcif, "Unimplemented old camera control opcode {}", opcode);
    }
    return 0;
}

std::int32_t old_camera_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t,
    std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented old camera request opcode {}", opcode);
    // Completed before returning, so the guest is not left waiting on it.
    request.complete(0);
    return 0;
}

}  // namespace ulmaro::ldd
