// An application's icons: the pair (icon and mask) of a size, the sizes of all of them, and the
// name of its icon file.

#include <cstring>

#include "common/chunkyseri.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "mem/memory_system.h"
#include "services/applist/applist_handlers.h"
#include "services/applist/icon_bitmaps.h"

namespace ulmaro::service {

namespace {

// The width and height words of a guest bitmap record.
constexpr std::uint32_t record_width_offset = 28;
// One past the last byte needed: the width takes bytes 28 to 31 and the height 32 to 35.
constexpr std::uint32_t record_size_end = 36;

// Indexed by the client's size number, so 1 means 32 x 32. get_app_icon rejects an index above 2,
// and that bound has to change together with this table.
constexpr std::int32_t size_by_index[] = {24, 32, 48};

// What the client receives for an entry: the record's guest address, else the bitmap's id.
std::uint32_t handle_value(const apa_app_icon &icon) {
    // An entry with neither a guest address nor a bitmap gives 0.
    return icon.rom_address ? icon.rom_address : icon.bitmap;
}

} // namespace

// An entry with a bitmap id is measured by the bitmap server, and one with only a guest address by
// reading the record in guest memory. An entry with neither, or one that cannot be read, has no
// size, and the pair searches pass over it.
std::optional<std::pair<std::int32_t, std::int32_t>> applist_server::icon_size(const apa_app_icon &icon) {
    if (icon.bitmap) {
        return fbs ? fbs->bitmap_size(icon.bitmap) : std::nullopt;
    }
    if (icon.rom_address == 0) {
        return std::nullopt;
    }
    mem::memory_system *memory = get_kernel()->get_memory_system();
    if (!memory) {
        return std::nullopt;
    }
    // Both words must be mapped, not only the first byte.
    const std::uint8_t *first = memory->get_host_pointer(icon.rom_address + record_width_offset, -1);
    const std::uint8_t *last = memory->get_host_pointer(icon.rom_address + record_size_end - 1, -1);
    // The eight bytes must also be contiguous in host memory, so the last one has to lie exactly 7
    // bytes after the first. Otherwise the single copy below would run out of the mapped piece.
    if (!first || last != first + (record_size_end - record_width_offset - 1)) {
        return std::nullopt;
    }
    std::int32_t size[2] = {};
    std::memcpy(size, first, sizeof(size));
    return std::make_pair(size[0], size[1]);
}

// The icons lie in one flat list, each icon followed by its mask, so pair k is at 2k and 2k + 1.
// With five entries there are two pairs and the odd last entry is left out. Only the icon's size
// is checked, not the mask's.
std::optional<applist_server::icon_pair> applist_server::get_icon_pair(const apa_app_registry &reg, std::size_t k) {
    if (k >= reg.icons.size() / 2 || !icon_size(reg.icons[2 * k])) {
        return std::nullopt;
    }
    return icon_pair{reg.icons[2 * k], reg.icons[2 * k + 1]};
}

// An exact size wins, and of several exact ones the last, since the first loop does not stop at a
// match. Failing that, the pair with the largest area that does not exceed the requested one is
// taken. Asked for 32 x 32 with 24 x 24 and 48 x 48 at hand, the differences are 448 and -1280, so
// 24 x 24 is chosen.
std::optional<applist_server::icon_pair> applist_server::find_icon_pair_by_size(const apa_app_registry &reg,
    std::int32_t width, std::int32_t height) {
    const std::size_t pairs = reg.icons.size() / 2;
    std::optional<icon_pair> taken;
    for (std::size_t k = 0; k < pairs; k++) {
        const std::optional<std::pair<std::int32_t, std::int32_t>> size = icon_size(reg.icons[2 * k]);
        if (size && size->first == width && size->second == height) {
            taken = icon_pair{reg.icons[2 * k], reg.icons[2 * k + 1]};
        }
    }
    if (taken) {
        return taken;
    }
    // The products are computed in 64 bits, as two large 32-bit sides could overflow. Only areas
    // are compared, so a 16 x 64 icon counts as a full fit for 32 x 32.
    const std::int64_t area = std::int64_t{width} * height;
    std::int64_t taken_difference = 0;
    for (std::size_t k = 0; k < pairs; k++) {
        const std::optional<std::pair<std::int32_t, std::int32_t>> size = icon_size(reg.icons[2 * k]);
        if (!size) {
            continue;
        }
        const std::int64_t difference = area - std::int64_t{size->first} * size->second;
        if (difference < 0) {
            continue;
        }
        // The strict comparison keeps the earlier of two pairs with equal areas. When every
        // measurable icon is larger than requested, nothing is taken.
        if (!taken || difference < taken_difference) {
            taken = icon_pair{reg.icons[2 * k], reg.icons[2 * k + 1]};
            taken_difference = difference;
        }
    }
    return taken;
}

void get_app_icon(applist_session &s, ipc_context &ctx, bool by_size_index) {
    applist_server &server = s.owner();
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    const std::int32_t level = server.legacy_level();
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (by_size_index) {
        const std::uint32_t index = *ctx.get_argument_value<std::uint32_t>(1);
        if (index > 2) {
            ctx.complete(epoc::error_argument);
            return;
        }
        width = height = size_by_index[index];
    } else if (level == -3) {
        struct packed_size {
            std::int32_t width;
            std::int32_t height;
        };
        const std::optional<packed_size> size = ctx.get_argument_data_from_descriptor<packed_size>(1);
        if (!size) {
            ctx.complete(epoc::error_argument);
            return;
        }
        width = size->width;
        height = size->height;
    } else {
        width = *ctx.get_argument_value<std::int32_t>(1);
        height = *ctx.get_argument_value<std::int32_t>(2);
    }
    const apa_app_registry *reg = server.get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    if (reg->icons.size() < 2) {
        ctx.complete(epoc::error_not_supported);
        return;
    }
    applist_server::icon_pair pair{reg->icons[0], reg->icons[1]};
    if (by_size_index) {
        const std::optional<applist_server::icon_pair> found = server.find_icon_pair_by_size(*reg, width, height);
        if (!found) {
            ctx.complete(epoc::error_not_found);
            return;
        }
        pair = *found;
    }
    const std::uint32_t handles[2] = {handle_value(pair.icon), handle_value(pair.mask)};
    // The icon's value comes first and the mask's second. They go out as one block of two words,
    // in argument 2 for a size index and in argument 3 after a separate width and height; level -3
    // has a descriptor for each.
    bool written = false;
    if (by_size_index) {
        written = ctx.write_data_to_descriptor_argument(2, handles);
    } else if (level == -3) {
        written = ctx.write_data_to_descriptor_argument(2, handles[0]) &&
                  ctx.write_data_to_descriptor_argument(3, handles[1]);
    } else {
        written = ctx.write_data_to_descriptor_argument(3, handles);
    }
    ctx.complete(written ? epoc::error_none : epoc::error_bad_descriptor);
}

void get_app_icon_sizes(applist_session &s, ipc_context &ctx, bool check_buffer_size) {
    applist_server &server = s.owner();
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    const apa_app_registry *reg = server.get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    if (reg->icons.empty()) {
        ctx.complete(epoc::error_not_supported);
        return;
    }
    // A count of 4 bytes, then 8 bytes of width and height for each entry. Masks are entries of
    // their own, so three pairs need 4 + 8 * 6 = 52 bytes.
    const std::uint64_t needed = 4 + 8 * std::uint64_t{reg->icons.size()};
    if (check_buffer_size) {
        const std::int32_t buffer_size = *ctx.get_argument_value<std::int32_t>(1);
        if (buffer_size < 0 || static_cast<std::uint64_t>(buffer_size) < needed) {
            // A buffer that is too small is answered with the size needed as a positive completion
            // code, which the client can tell from the negative errors. The value is capped to
            // stay positive in 32 bits.
            ctx.complete(static_cast<std::int32_t>(std::min<std::uint64_t>(needed, INT32_MAX)));
            return;
        }
    }
    // An entry whose bitmap is gone reports 0 x 0.
    std::vector<std::int32_t> sizes;
    for (const apa_app_icon &icon : reg->icons) {
        const auto size = server.icon_size(icon).value_or(std::make_pair(0, 0));
        sizes.push_back(size.first);
        sizes.push_back(size.second);
    }
    // The same steps run twice, first to measure the block and then to fill it, so the size and
    // the content cannot drift apart. The count is half the list because each entry added two
    // values.
    const auto absorb = [&sizes](common::chunkyseri &seri) {
        std::uint32_t count = static_cast<std::uint32_t>(sizes.size() / 2);
        seri.absorb(count);
        for (std::int32_t &value : sizes) {
            seri.absorb(value);
        }
    };
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb(measure);
    std::vector<std::uint8_t> block(measure.used_size());
    common::chunkyseri write(block.data(), block.size(), common::chunkyseri_mode::writing);
    absorb(write);
    ctx.answer(2, block.data(), static_cast<std::uint32_t>(block.size()));
    ctx.complete(epoc::error_none);
}

void get_app_icon_file_name(applist_session &s, ipc_context &ctx) {
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    const apa_app_registry *reg = s.owner().get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    const std::u16string &path = reg->icon_file_path.text();
    if (path.empty()) {
        ctx.complete(epoc::error_not_supported);
        return;
    }
    // A 16-bit buffer descriptor of 256: a longer name cannot be answered whole.
    if (path.size() > 256) {
        ctx.complete(epoc::error_not_supported);
        return;
    }
    // The buffer holds a 4-byte length in characters, then the text at two bytes each. The longest
    // accepted name takes 4 + 512 = 516 bytes, and what the name leaves unused stays zero.
    std::uint8_t buffer[520] = {};
    const std::uint32_t header = static_cast<std::uint32_t>(path.size());
    std::memcpy(buffer, &header, 4);
    std::memcpy(buffer + 4, path.data(), path.size() * 2);
    ctx.answer(1, buffer);
    ctx.complete(epoc::error_none);
}

} // namespace ulmaro::service
