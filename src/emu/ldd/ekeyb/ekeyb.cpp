/*
 * Answers each control call with 0 and completes each request at once with error_not_supported, so
 * a guest thread waiting on a request is released; beyond that it only logs the opcode.
 */
#include "ldd/ekeyb/ekeyb.h"

#include "common/log.h"
#include "kernel/error_codes.h"

namespace ulmaro::ldd {

std::int32_t ekeyb_channel::do_control(kernel::thread *, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented ekeyb control opcode {}", opcode);
    return 0;
}

std::int32_t ekeyb_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented ekeyb request opcode {}", opcode);
    request.complete(epoc::error_not_supported);
    return 0;
}

}  // namespace ulmaro::ldd
