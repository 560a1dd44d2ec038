// Request 14: a client creates a shared bitmap. The length of the client's record picks one of
// three layouts: the short one (also its reply), the one that can make an extended bitmap
// (answered by a bitmap_handle_info in argument 1) and the 544-byte one (also its reply).

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace {

constexpr std::uint32_t ordinary_bitmap_uid = 0x9A2C;
// The most pixel bytes an extended bitmap gets room for.
constexpr std::uint64_t extended_pixel_limit = 4194304;

struct bitmap_spec {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t display_mode = 0;
    std::uint32_t handle = 0;
    std::uint32_t server_handle = 0;
    std::uint32_t address_offset = 0;
};
static_assert(sizeof(bitmap_spec) == 24);

struct extended_bitmap_spec {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t unused[2] = {};
    std::int32_t display_mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t data_size = 0;
};
static_assert(sizeof(extended_bitmap_spec) == 28);

constexpr std::uint32_t wide_spec_size = 544;
constexpr std::uint32_t wide_spec_info_offset = 532;

// The packed read of the framework for a record of `size` bytes: a zeroed record with at most
// that many bytes of the descriptor, and the warning when the lengths differ.
void read_packed(const std::uint8_t *data, std::uint64_t length, void *record, std::size_t size) {
    if (length != size) {
        LOG_WARN(service_fbs,
            "Getting packed struct with mismatch size ({} vs {}), size to get will be automatically clamped", length,
            size);
    }
    std::memset(record, 0, size);
    std::memcpy(static_cast<std::uint8_t *>(record), data, static_cast<std::size_t>(std::min<std::uint64_t>(length, size)));
}

} // namespace

void fbscli::create_bitmap(service::ipc_context *ctx) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(0);
    if (!data) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::uint64_t length = ctx->get_argument_data_size(0);
    const bool wide = length >= wide_spec_size;
    const bool extended = !wide && length >= sizeof(extended_bitmap_spec);

    fbsbitmap_create_info info;
    std::uint32_t uid = ordinary_bitmap_uid;
    std::uint64_t asked = 0;
    std::uint8_t wide_record[wide_spec_size] = {};
    bitmap_spec spec;
    if (extended) {
        extended_bitmap_spec ext;
        read_packed(data, length, &ext, sizeof(ext));
        info.width = ext.width;
        info.height = ext.height;
        info.display_mode = static_cast<std::uint32_t>(ext.display_mode);
        info.initial_data_size = ext.data_size;
        asked = ext.data_size;
        uid = ext.uid;
        const std::uint32_t bpp = epoc::get_bpp_from_display_mode(ext.display_mode);
        if (uid == epoc::extended_bitmap_uid && ext.width > 0 && ext.height > 0 &&
            (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) {
            const std::uint64_t pixels =
                std::uint64_t{epoc::get_byte_width(static_cast<std::uint32_t>(ext.width), bpp)} * ext.height;
            if (pixels <= extended_pixel_limit) {
                info.initial_data_size = std::max<std::uint64_t>(ext.data_size, pixels);
            }
        }
    } else if (wide) {
        read_packed(data, length, wide_record, sizeof(wide_record));
        std::memcpy(&spec.width, wide_record, 4);
        std::memcpy(&spec.height, wide_record + 4, 4);
        std::memcpy(&spec.display_mode, wide_record + 8, 4);
    } else {
        read_packed(data, length, &spec, sizeof(spec));
    }
    if (!extended) {
        info.width = spec.width;
        info.height = spec.height;
        info.display_mode = static_cast<std::uint32_t>(spec.display_mode);
    }
    // Sizes come from the client; a negative one describes no bitmap.
    if (info.width < 0 || info.height < 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::uint64_t final_size = extended ? info.initial_data_size : 0;
    fbsbitmap *bmp = server()->create_bitmap(info, true, support_current_display_mode, support_dirty_bitmaps);
    if (!bmp) {
        ctx->complete(epoc::error_no_memory);
        return;
    }
    if (extended) {
        if (final_size > asked && bmp->layout.data && final_size <= bmp->layout.capacity) {
            std::memset(bmp->layout.data + asked, 0, static_cast<std::size_t>(final_size - asked));
        }
        if (uid == epoc::extended_bitmap_uid) {
            bmp->bitmap->uid = epoc::extended_bitmap_uid;
        } else if (uid != ordinary_bitmap_uid) {
            LOG_WARN(service_fbs, "Trying to create non-standard bitmap with UID 0x{:X}! Revisit soon!", uid);
        }
    }
    bitmap_handle_info handle;
    handle.handle = obj_table.add(bmp);
    handle.server_handle = bmp->id;
    handle.address_offset = server()->record_offset(bmp->bitmap);
    bool written = false;
    if (wide) {
        std::memcpy(wide_record + wide_spec_info_offset, &handle, sizeof(handle));
        written = ctx->answer(0, wide_record, wide_spec_size);
    } else if (extended) {
        written = ctx->answer(1, handle);
    } else {
        spec.handle = handle.handle;
        spec.server_handle = handle.server_handle;
        spec.address_offset = handle.address_offset;
        written = ctx->answer(0, spec);
    }
    // A bitmap the client was not told of goes again with its handle.
    if (!written) {
        obj_table.remove(handle.handle);
    }
    ctx->complete(0);
}

} // namespace ulmaro
