#pragma once

// The server's shared bitmaps: reference-counted objects over a guest record, created by the
// server or wrapping a record found in ROM, and the 12-byte answer that accompanies every
// bitmap handle a client receives.

#include <cstdint>

#include "kernel/request_status.h"
#include "services/window/fbs_bitmap_port.h"
#include "utils/ref_count_object.h"

namespace ulmaro {

class fbs_server;

namespace epoc {
struct bitwise_bitmap;
}

inline constexpr std::uint32_t fbs_object_font = 0;
inline constexpr std::uint32_t fbs_object_bitmap = 1;

// The allocator block a bitmap's data lies in, which is what goes back to the allocator.
struct fbsbitmap_block {
    // Null without data (ROM records).
    std::uint8_t *start = nullptr;
    // The block came from the large chunk's allocator, else from the shared heap.
    bool large = false;
};

// A server object: a font or a bitmap.
struct fbsobj : epoc::ref_count_object {
    std::uint32_t type = fbs_object_bitmap;
};

struct fbsbitmap : fbsobj {
    epoc::bitwise_bitmap *bitmap = nullptr;
    // Every block the server frees comes from `block`, every place and stride it writes or
    // copies to from `layout`: the guest can rewrite the record, but not these.
    epoc::fbs_bitmap_layout layout;
    fbsbitmap_block block;
    // Null for ROM wrappers and once released.
    fbs_server *serv = nullptr;
    bool shared = false;
    // The bitmap that replaced this one (compression, resize); null while it is current.
    fbsbitmap *clean_bitmap = nullptr;
    bool support_dirty_bitmap = false;
    epoc::notify_info compress_done_notify;
    // Rows kept free before and after the pixels.
    std::uint32_t reserved_height = 0;

    ~fbsbitmap() override;

    void snapshot_state(kernel::state_archive &archive) override;
    // Frees the record and data through the server and releases the clean bitmap.
    void free_resources() override;
    void forget_resources() override;

    // The newest bitmap of the replacement chain.
    fbsbitmap *final_clean();
};

struct bitmap_handle_info {
    std::uint32_t handle = 0;
    std::uint32_t server_handle = 0;
    std::uint32_t address_offset = 0;
};
static_assert(sizeof(bitmap_handle_info) == 12);

} // namespace ulmaro
