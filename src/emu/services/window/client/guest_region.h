#pragma once

// The guest's region object as region commands carry it: a 4-byte rectangle count in the
// command's payload, and that many 16-byte rectangles (left, top, right, bottom) in the
// descriptor of the message's argument 2.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/region.h"
#include "common/vecx.h"

namespace ulmaro::service {
class ipc_context;
}

namespace ulmaro::epoc {

struct ws_cmd;

// A guest rectangle by its corners (left, top, right, bottom); right and bottom are exclusive.
struct guest_rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;

    // Position and size, as they are: an inverted rectangle gets a negative size, and a size
    // past the 32-bit range wraps.
    rect to_rect() const {
        return rect(left, top, static_cast<std::int32_t>(std::int64_t{right} - left),
            static_cast<std::int32_t>(std::int64_t{bottom} - top));
    }
    static guest_rect of(const rect &r) {
        return {r.top.x, r.top.y, static_cast<std::int32_t>(std::int64_t{r.top.x} + r.size.x),
            static_cast<std::int32_t>(std::int64_t{r.top.y} + r.size.y)};
    }
};
static_assert(sizeof(guest_rect) == 16);
static_assert(offsetof(guest_rect, right) == 8);

inline rect to_rect(const guest_rect &r) {
    return r.to_rect();
}

// The rectangles in buffer order, as the guest gave them (empty and inverted ones included);
// none, logged, when the payload, the count or the buffer is not right.
std::optional<common::region> read_guest_region(service::ipc_context &ctx, const ws_cmd &cmd);

}  // namespace ulmaro::epoc
