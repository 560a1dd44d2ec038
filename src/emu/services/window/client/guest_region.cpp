/*
 * Reads the rectangles of a guest's region into a common::region. The payload size, the count and
 * the room in argument 2 are checked in that order before any rectangle is read. A failed check
 * logs and returns nothing; the request is left for the caller to complete.
 */
#include "services/window/client/guest_region.h"

#include <cstring>

#include "common/log.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/ws_cmd.h"

namespace ulmaro::epoc {

std::optional<common::region> read_guest_region(service::ipc_context &ctx, const ws_cmd &cmd) {
    constexpr int rect_buffer_argument = 2;
    if (cmd.payload_size != 4) {
        LOG_ERROR(service_window, "Region object's header data size is not 4 bytes!");
        return std::nullopt;
    }
    const std::int32_t count = cmd.field<std::int32_t>(0).value_or(-1);
    if (count < 0) {
        LOG_ERROR(service_window, "Rect count for region is invalid (expected >= 0 value, got {})", count);
        return std::nullopt;
    }
    // 64 bits: a count up to 2^31 - 1 times 16 does not fit in 32.
    const std::uint64_t needed = static_cast<std::uint64_t>(count) * sizeof(guest_rect);
    // Three rectangles need 48 bytes: room for 47 is refused, room for 64 passes and the rest is
    // ignored. A count of 0 passes with any size and gives an empty region.
    const std::uint64_t capacity = ctx.get_argument_max_data_size(rect_buffer_argument);
    if (capacity < needed) {
        LOG_ERROR(service_window, "Rect buffer size is insufficient (expected {} * 16 bytes, got {} bytes)", count,
            capacity);
        return std::nullopt;
    }
    const std::uint8_t *data = ctx.get_descriptor_argument_ptr(rect_buffer_argument);
    if (!data) {
        LOG_ERROR(service_window, "Region rect buffer pointer is invalid!");
        return std::nullopt;
    }
    common::region out;
    out.rects.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; i++) {
        guest_rect r;
        // Copied out because the guest's bytes need not be aligned for guest_rect.
        std::memcpy(&r, data + static_cast<std::size_t>(i) * sizeof(r), sizeof(r));
        out.rects.push_back(r.to_rect());
    }
    return out;
}

}  // namespace ulmaro::epoc
