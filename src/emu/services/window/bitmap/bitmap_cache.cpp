/*
 * Turns bitmap records, read from the server's chunks or from guest memory, into driver textures
 * kept in a fixed table of slots. A lookup in get_texture runs a registered update, resolves the
 * record into a view, checks it, finds or evicts a slot, then compares the content hash and shape
 * with what the slot last held. A difference makes it rebuild the pixels or create a new texture.
 * Replaced handles are not destroyed on the spot: they gather in a mutex-guarded list, shared with
 * outside holders, until destroy_retired_textures or clean empties it through a command builder.
 */
#include "services/window/bitmap/bitmap_cache.h"

#include "common/log.h"
#include "common/rle.h"
#include "common/stream.h"
#include "common/time.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel.h"
#include "loader/nvg.h"
#include "mem/guest_memory.h"
#include "mem/memory_system.h"
#include "services/fbs/requests/nvg_render.h"
#include "services/window/display_mode.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/fbs_bitmap_port.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace ulmaro::epoc {

namespace {

namespace rec = bitmap_record;

using rec::field;

// Values from 50 up are the same methods shifted by 50: 53 and 3 both give 3, and 50 gives 0,
// which the callers take as uncompressed.
std::uint32_t compression_of(const std::uint8_t *record) {
    const auto value = field<std::uint32_t>(record, rec::compression_offset);
    return value >= 50 ? value - 50 : value;
}

// Driver swizzle sources.
constexpr std::uint16_t swizzle_red = 0, swizzle_green = 1, swizzle_blue = 2, swizzle_alpha = 3, swizzle_one = 5;

// Every run-length format here expands its input at most this many times.
constexpr std::uint64_t max_rle_expansion = 128;


// Rows of 24-bit pixels, each padded to a multiple of 4 bytes.
std::size_t rgb_stride(std::int32_t width) {
    // Adding 3 and clearing the low two bits rounds up: width 5 needs 15 bytes and gets 16, width
    // 4 needs 12 and keeps 12.
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// Stores bits 16-23 first and the lowest byte last, so 0x112233 becomes the bytes 11 22 33
// whatever the host's byte order.
void put_entry(std::uint8_t *out, std::uint32_t entry) {
    out[0] = static_cast<std::uint8_t>(entry >> 16);
    out[1] = static_cast<std::uint8_t>(entry >> 8);
    out[2] = static_cast<std::uint8_t>(entry);
}

// Makes sure a conversion reading `read` bytes of each row, rows `stride` apart, stays inside
// the source: a short source (or a depth that does not match the mode) reads zeros.
void ensure_rows(std::vector<std::uint8_t> &source, std::size_t stride, std::int32_t height, std::size_t read) {
    // The height must be at least 1, or the unsigned subtraction wraps; reject_reason has refused
    // smaller ones by now. The last row counts the larger of stride and read, because a conversion
    // may read past its stride: stride 4, height 3 and read 6 need 4 * 2 + 6 = 14 bytes.
    const std::size_t needed = stride * (static_cast<std::size_t>(height) - 1) + std::max(stride, read);
    if (source.size() < needed) {
        source.resize(needed, 0);
    }
}

// Converts two 4-bit pixels per byte, low nibble first.
template <typename Entry>
std::vector<std::uint8_t> convert_nibbles(std::vector<std::uint8_t> &source, std::size_t source_row,
    std::int32_t width, std::int32_t height, Entry entry) {
    // An odd width uses half of its last byte, so 5 pixels read 3 bytes. Growing the source first
    // lets the loops below index it without checks.
    ensure_rows(source, source_row, height, (static_cast<std::size_t>(width) + 1) / 2);
    const std::size_t stride = rgb_stride(width);
    std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; y++) {
        const std::uint8_t *row = source.data() + source_row * static_cast<std::size_t>(y);
        std::uint8_t *dest = out.data() + stride * static_cast<std::size_t>(y);
        for (std::int32_t x = 0; x < width; x++) {
            const std::uint8_t byte = row[x / 2];
            put_entry(dest + static_cast<std::size_t>(x) * 3, entry((x & 1) ? byte >> 4 : byte & 0x0F));
        }
    }
    return out;
}

// The reason is a predicate that completes the logged sentence, so new reasons must be worded like
// "has no pixels". The uid comes from the lookup's copy of the record, which is still zero when
// resolving failed before the copy was made.
void log_rejected(const bitmap_source &source, const std::uint8_t *record, const char *reason) {
    if (source.server_record) {
        LOG_ERROR(service_window, "Bitmap 0x{:X} {}, dropping it", field<std::uint32_t>(record, rec::uid_offset),
            reason);
    } else {
        LOG_ERROR(service_window, "Bitmap record at 0x{:X} {}, dropping it", source.guest_address, reason);
    }
}


} // namespace


// With a null kernel there is neither a server nor guest memory, so both kinds of source are
// refused.
bitmap_cache::bitmap_cache(kernel_system *kern)
    : clock(common::get_current_utc_time_in_microseconds_since_0ad)
    , retired_(std::make_shared<retired_textures>())
    , kern_(kern)
    , memory_(kern ? kern->get_memory_system() : nullptr) {}

bitmap_cache::bitmap_cache(fbs_bitmap_port *server, epocver version, mem::memory_system *memory)
    : clock(common::get_current_utc_time_in_microseconds_since_0ad)
    , retired_(std::make_shared<retired_textures>())
    , fbs_(server)
    , memory_(memory)
    , fixed_version_(version) {}

// Issues no driver commands. Handles still held by the slots are destroyed only if clean runs
// first.
bitmap_cache::~bitmap_cache() = default;

// A found server is remembered. A failed search is not, so the next call searches again.
fbs_bitmap_port *bitmap_cache::server() {
    if (!fbs_ && kern_) {
        fbs_ = find_fbs_bitmap_port(*kern_);
    }
    return fbs_;
}

epocver bitmap_cache::version() const {
    return kern_ ? kern_->get_epoc_version() : fixed_version_;
}

std::span<const std::uint32_t, 256> bitmap_cache::palette() {
    if (auto *fbs = server()) {
        return fbs->default_palette();
    }
    return builtin_palette(version());
}

bool bitmap_cache::is_palette_bitmap(const std::uint8_t *record) const {
    const std::int32_t mode = rec::display_mode(record);
    return mode == color16 || mode == color256;
}

// Bounds the record before reading it, and the pixel data before handing it out. The view's data
// pointer refers straight into the server's chunk, without a copy.
const char *bitmap_cache::resolve_server(const std::uint8_t *record, bitmap_view &out) {
    fbs_bitmap_port *fbs = server();
    if (!fbs || fbs->chunk_bytes_after(record) < rec::size) {
        return "lies outside the bitmap chunks";
    }
    std::memcpy(out.record, record, rec::size);
    const auto bitmap_size = field<std::uint32_t>(record, rec::bitmap_size_offset);
    // At most 40 bytes count as header, whatever the record declares: a bitmap size of 100 with a
    // header size of 60 leaves 100 - 40 = 60 bytes of pixel data.
    const auto header_size = std::min<std::uint32_t>(field<std::uint32_t>(record, rec::header_size_offset), 40);
    const std::uint8_t *data = fbs->bitmap_data_pointer(record);
    if (header_size > bitmap_size) {
        return "is smaller than its header";
    }
    out.data_size = bitmap_size - header_size;
    if (!data || out.data_size > fbs->chunk_bytes_after(data)) {
        return "points its pixel data outside the bitmap chunks";
    }
    out.data = data;
    return nullptr;
}

// Checks a copy of the record, so the values tested are the values used even if the guest rewrites
// its own. Pixel data is used in place when it lies in one host piece and gathered otherwise.
const char *bitmap_cache::resolve_guest(std::uint32_t address, bitmap_view &out) {
    if (!memory_) {
        return "is in guest memory, which this cache cannot read";
    }
    const mem::guest_memory guest = memory_->memory(-1);
    if (!guest.read(address, out.record, rec::size)) {
        return "cannot be read";
    }
    const auto bitmap_size = field<std::uint32_t>(out.record, rec::bitmap_size_offset);
    const auto header_size = std::min<std::uint32_t>(field<std::uint32_t>(out.record, rec::header_size_offset), 40);
    if (header_size > bitmap_size) {
        return "is smaller than its header";
    }
    out.data_size = bitmap_size - header_size;
    // The data offset counts from the record, as the guest lays it out.
    const std::int64_t at = std::int64_t{address} + field<std::int32_t>(out.record, rec::data_offset_offset);
    // The offset is signed and the sum is 64-bit, so an address that leaves the 32-bit range is
    // caught instead of wrapping: 0x1000 with offset -0x2000 gives -0x1000 and is refused.
    if (at < 0 || at > 0xFFFFFFFF) {
        return "points its pixel data outside the address space";
    }
    // A bitmap without pixel data still resolves, with a null data pointer, so users of the view
    // must test the pointer.
    if (out.data_size == 0) {
        return nullptr;
    }
    std::vector<mem::host_span> spans;
    if (out.data_size > 0xFFFFFFFF ||
        !guest.resolve(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(out.data_size), arm::permission_read,
            spans)) {
        return "points its pixel data at memory that cannot be read";
    }
    if (spans.size() == 1) {
        out.data = spans[0].data;
        return nullptr;
    }
    // The data pointer will refer to the view's own vector, so the view must not be copied and the
    // original dropped while the pointer is in use.
    out.gathered.reserve(out.data_size);
    for (const mem::host_span &span : spans) {
        out.gathered.insert(out.gathered.end(), span.data, span.data + span.size);
    }
    out.data = out.gathered.data();
    return nullptr;
}

// Null means success; otherwise the text says what failed, and the view may be only partly filled.
// A server record takes precedence over a guest address.
const char *bitmap_cache::resolve(const bitmap_source &source, bitmap_view &out) {
    if (source.server_record) {
        return resolve_server(source.server_record, out);
    }
    if (source.guest_address) {
        return resolve_guest(source.guest_address, out);
    }
    return "is missing";
}

bool bitmap_cache::read_record(const bitmap_source &source, std::uint8_t (&out)[bitmap_record::size]) {
    if (source.server_record) {
        fbs_bitmap_port *fbs = server();
        if (!fbs || fbs->chunk_bytes_after(source.server_record) < rec::size) {
            return false;
        }
        std::memcpy(out, source.server_record, rec::size);
        return true;
    }
    return source.guest_address && memory_ && memory_->memory(-1).read(source.guest_address, out, rec::size);
}

// Only tests readability: a record that passes here can still be turned down by reject_reason.
bool bitmap_cache::resolves(const bitmap_source &source) {
    bitmap_view view;
    return resolve(source, view) == nullptr;
}

// The header hash covers record bytes 20-59, the byte width and the uid. It then seeds the pixel
// hash, so a change in those fields changes the result even when the pixels stay the same.
std::uint64_t bitmap_cache::hash_view(const bitmap_view &view) {
    std::uint8_t header[48];
    std::memcpy(header, view.record + 20, 40);
    std::memcpy(header + 40, view.record + rec::byte_width_offset, 4);
    std::memcpy(header + 44, view.record + rec::uid_offset, 4);
    const XXH64_hash_t header_hash = XXH64(header, sizeof(header), header_hash_seed);
    // What lies past the header, up to the declared size, as the record sees it.
    const auto bitmap_size = field<std::uint32_t>(view.record, rec::bitmap_size_offset);
    // A bitmap size under 40 gives 0 instead of wrapping, and the view's own size caps the length
    // so the hash cannot read past the data.
    const std::uint64_t length = std::min<std::uint64_t>(bitmap_size >= 40 ? bitmap_size - 40 : 0, view.data_size);
    if (length == 0 || !view.data) {
        return header_hash;
    }
    return XXH3_64bits_withSeed(view.data, length, header_hash);
}

std::uint64_t bitmap_cache::hash_bitmap(const bitmap_source &source) {
    bitmap_view view;
    if (resolve(source, view)) {
        // Pixels that cannot be read leave the header's hash.
        view = {};
        // The record is read again because the failed resolve may have stopped before or after
        // copying it, and the view has just been cleared.
        if (!read_record(source, view.record)) {
            return 0;
        }
    }
    return hash_view(view);
}

// Prefers a free slot, searching from the highest index down, and otherwise gives the least
// recently used one. On equal times the lowest index wins, because the comparison is strict.
std::size_t bitmap_cache::pick_victim_slot() const {
    for (std::size_t i = slot_count; i-- > 0;) {
        if (bitmaps_[i] == 0) {
            return i;
        }
    }
    std::size_t victim = 0;
    for (std::size_t i = 1; i < slot_count; i++) {
        if (last_used_[i] < last_used_[victim]) {
            victim = i;
        }
    }
    return victim;
}

// Runs before a slot is taken or a buffer is sized. The builders do not repeat these checks, so a
// limit loosened here must be handled there.
const char *bitmap_cache::reject_reason(const bitmap_view &view) {
    const std::uint8_t *record = view.record;
    const auto uid = field<std::uint32_t>(record, rec::uid_offset);
    const auto byte_width = field<std::int32_t>(record, rec::byte_width_offset);
    const auto bitmap_size = field<std::uint32_t>(record, rec::bitmap_size_offset);
    const auto header_size = std::min<std::uint32_t>(field<std::uint32_t>(record, rec::header_size_offset), 40);
    const auto width = field<std::int32_t>(record, rec::width_offset);
    const auto height = field<std::int32_t>(record, rec::height_offset);
    const auto bpp = field<std::uint32_t>(record, rec::bits_per_pixel_offset);
    // The dimensions are cast to unsigned types later on, where a negative one would become huge.
    if (width <= 0 || height <= 0) {
        return "has no pixels";
    }
    if (width > max_side || height > max_side) {
        return "is larger than a driver bitmap can be";
    }
    if (header_size > bitmap_size) {
        return "is smaller than its header";
    }
    const std::uint64_t data_size = view.data_size;
    // Icons skip the row checks because build_icon_buffer sizes its output from width and height
    // alone. It copies a 20-byte header from the data without looking at the size, hence the
    // minimum.
    if (uid == rec::uid_vector_icon) {
        if (data_size < 20) {
            return "holds no icon header";
        }
        return nullptr;
    }
    if (byte_width <= 0 || bpp == 0 || bpp > 32) {
        return "has no row layout";
    }
    if (byte_width > max_side * 4) {
        return "has rows longer than a driver bitmap's";
    }
    // Compared in bits and in 64-bit arithmetic: 33 pixels at 1 bit each need 33 bits, so a 4-byte
    // row (32 bits) is refused and a 5-byte row passes.
    if (static_cast<std::uint64_t>(byte_width) * 8 < static_cast<std::uint64_t>(width) * bpp) {
        return "has rows too short for its width";
    }
    const std::uint64_t image_bytes = static_cast<std::uint64_t>(byte_width) * static_cast<std::uint64_t>(height);
    const std::uint32_t compression = compression_of(record);
    // Compressed data is judged by the most it could expand to, before the output is allocated:
    // 100 bytes can fill at most 12,800, so a record asking for more is refused.
    if (compression == 0 ? image_bytes > data_size : image_bytes > data_size * max_rle_expansion) {
        return "needs more data than it holds";
    }
    return nullptr;
}

// Empties the slot's texture without touching the driver. A handle with a holder is not listed
// here, since the holder's deleter does that when the last copy goes; listing it in both places
// would destroy it twice.
void bitmap_cache::retire(std::size_t slot) {
    if (!retained_[slot] && textures_[slot]) {
        std::lock_guard guard(retired_->lock);
        retired_->handles.push_back(textures_[slot]);
    }
    // Must run with the list's lock released: dropping the last copy runs the deleter, which takes
    // the same non-recursive mutex.
    retained_[slot].reset();
    textures_[slot] = 0;
}

std::shared_ptr<std::uint64_t> bitmap_cache::retain_texture(const std::shared_ptr<retired_textures> &retired,
    std::uint64_t handle) {
    try {
        return std::shared_ptr<std::uint64_t>(new std::uint64_t(handle), [retired](std::uint64_t *held) {
            {
                std::lock_guard guard(retired->lock);
                retired->handles.push_back(*held);
            }
            delete held;
        });
    } catch (...) {
        std::lock_guard guard(retired->lock);
        retired->handles.push_back(handle);
        throw;
    }
}

// Only a weak reference is stored, so the caller must keep the callable alive for as long as
// updates are wanted.
bool bitmap_cache::retain_bitmap_texture(const bitmap_source &source,
    const std::shared_ptr<std::function<void()>> &update) {
    // Purging first lets a record whose earlier callable has died be registered again.
    std::erase_if(update_callbacks_, [](const auto &entry) { return entry.second.expired(); });
    if (update_callbacks_.contains(source.key())) {
        return false;
    }
    update_callbacks_[source.key()] = update;
    return true;
}

// The list is cleared under the same lock that covered the loop, so a handle retired meanwhile by
// another thread waits for the next call instead of being lost.
void bitmap_cache::destroy_retired_textures(drivers::graphics_command_builder &builder) {
    std::lock_guard guard(retired_->lock);
    for (const std::uint64_t handle : retired_->handles) {
        builder.destroy_bitmap(handle);
    }
    retired_->handles.clear();
}

void bitmap_cache::clean(drivers::graphics_driver *driver) {
    if (!driver) {
        return;
    }
    drivers::graphics_command_builder builder;
    for (std::size_t i = 0; i < slot_count; i++) {
        // A retained texture is only let go here, because an outside holder may still be using it.
        // If the slot's copy was the last, the handle moves to the retired list.
        if (retained_[i]) {
            retained_[i].reset();
        } else if (textures_[i]) {
            builder.destroy_bitmap(textures_[i]);
        }
        textures_[i] = 0;
    }
    // Comes after the loop so that the handles just retired by it are destroyed in the same
    // command list.
    destroy_retired_textures(builder);
    auto list = builder.retrieve_command_list();
    driver->submit_command_list(list);
}

// Works in two steps: the data is first copied or decoded into raw rows, then palette, gray16 and
// 1-bit pictures are converted to 24-bit rows. Other modes pass through as they are.
void bitmap_cache::build_bitmap_buffer(const bitmap_view &view, pixel_buffer &out) {
    const std::uint8_t *record = view.record;
    const auto byte_width = field<std::int32_t>(record, rec::byte_width_offset);
    const std::uint64_t data_size = view.data_size;
    const auto width = field<std::int32_t>(record, rec::width_offset);
    const auto height = field<std::int32_t>(record, rec::height_offset);
    const auto bpp = field<std::uint32_t>(record, rec::bits_per_pixel_offset);
    const std::uint8_t *data = view.data;
    const std::uint32_t compression = compression_of(record);

    std::vector<std::uint8_t> raw;
    if (compression == 0) {
        raw.resize(data_size);
        if (data && data_size) {
            std::memcpy(raw.data(), data, data_size);
        }
    } else {
        // Zero-filled, so that whatever is not decoded shows black.
        raw.resize(static_cast<std::size_t>(byte_width) * static_cast<std::size_t>(height));
        const std::uint64_t source_size = data ? data_size : 0;
        std::uint64_t room = raw.size();
        switch (compression) {
        case 1:
            common::decompress_rle_8bpp(data, source_size, raw.data(), room);
            break;
        case 2:
            common::decompress_rle_12bpp(data, source_size, raw.data(), room);
            break;
        case 3:
            common::decompress_rle_16bpp(data, source_size, raw.data(), room);
            break;
        case 4:
            common::decompress_rle_24bpp(data, source_size, raw.data(), room);
            break;
        // An unknown method is not fatal: the zero-filled buffer goes on through the conversions
        // below.
        default:
            LOG_ERROR(service_window, "Unsupported bitmap format to decode {}", compression);
            break;
        }
    }

    // Row length is counted in pixels: 12 bytes per row at 16 bits gives 12 / 2 = 6. It is 0 when
    // a pixel is not a whole number of bytes, and the conversions below reset it because they
    // write rows of their own stride.
    out.row_length = (bpp % 8 == 0) ? static_cast<std::uint64_t>(byte_width) / (bpp / 8) : 0;
    const std::int32_t mode = rec::display_mode(record);
    const std::size_t stride = rgb_stride(width);
    if (mode == color16) {
        const auto entries = palette();
        out.bytes = convert_nibbles(raw, static_cast<std::size_t>(byte_width), width, height,
            [&](std::uint32_t index) { return entries[index]; });
        out.row_length = 0;
    } else if (mode == color256) {
        const auto entries = palette();
        // Each pixel is one byte here, so a row reads width bytes even if the declared depth
        // implied a shorter one. A byte index cannot pass the end of the 256 entries.
        ensure_rows(raw, static_cast<std::size_t>(byte_width), height, static_cast<std::size_t>(width));
        out.bytes.assign(stride * static_cast<std::size_t>(height), 0);
        for (std::int32_t y = 0; y < height; y++) {
            const std::uint8_t *row = raw.data() + static_cast<std::size_t>(byte_width) * static_cast<std::size_t>(y);
            std::uint8_t *dest = out.bytes.data() + stride * static_cast<std::size_t>(y);
            for (std::int32_t x = 0; x < width; x++) {
                put_entry(dest + static_cast<std::size_t>(x) * 3, entries[row[x]]);
            }
        }
        out.row_length = 0;
    } else if (mode == gray16) {
        // Rows are taken as padded to 4 bytes, 8 pixels in each 4: width 9 gives 2 * 4 = 8 bytes.
        // The record's own byte width is not used.
        const std::size_t source_row = ((static_cast<std::size_t>(width) + 7) / 8) * 4;
        // Multiplying by 17 spreads 0-15 over 0-255, and 0x010101 repeats the result in the three
        // channels: 10 becomes 170, or 0xAAAAAA.
        out.bytes = convert_nibbles(raw, source_row, width, height, [](std::uint32_t v) { return v * 17 * 0x010101; });
        out.row_length = 0;
    } else if (bpp == 1) {
        // One bit per pixel in 4-byte words: width 33 needs two words, 8 bytes.
        const std::size_t source_row = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
        ensure_rows(raw, source_row, height, source_row);
        out.bytes.assign(stride * static_cast<std::size_t>(height), 0);
        for (std::int32_t y = 0; y < height; y++) {
            const std::uint8_t *row = raw.data() + source_row * static_cast<std::size_t>(y);
            std::uint8_t *dest = out.bytes.data() + stride * static_cast<std::size_t>(y);
            for (std::int32_t x = 0; x < width; x++) {
                std::uint32_t word;
                std::memcpy(&word, row + (x / 32) * 4, 4);
                // Pixels run from the lowest bit of each word up: pixel 37 is bit 5 of the second
                // word. Clear bits need no write, as the output starts black.
                if ((word >> (x % 32)) & 1) {
                    std::memset(dest + static_cast<std::size_t>(x) * 3, 0xFF, 3);
                }
            }
        }
        out.row_length = 0;
    } else {
        out.bytes = std::move(raw);
        if (mode == color16mu) {
            out.apply_swizzle = true;
            // The fourth channel reads as one instead of coming from the pixel, so the picture is
            // opaque whatever its spare byte holds.
            const std::uint16_t swizzle[4] = {swizzle_red, swizzle_green, swizzle_blue, swizzle_one};
            std::memcpy(out.swizzle, swizzle, sizeof(swizzle));
        }
    }
}

// Needs at least 20 bytes of data, as reject_reason ensures. The output is zeroed first, so each
// failure below still leaves a full-sized, blank buffer to upload.
void bitmap_cache::build_icon_buffer(const bitmap_view &view, pixel_buffer &out) {
    const std::uint8_t *record = view.record;
    const auto width = field<std::int32_t>(record, rec::width_offset);
    const auto height = field<std::int32_t>(record, rec::height_offset);
    const std::uint64_t data_size = view.data_size;
    const std::uint8_t *data = view.data;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.bytes.assign(pixels * 4, 0);
    out.row_length = static_cast<std::uint64_t>(width);

    const std::int32_t mode = rec::display_mode(record);
    out.apply_swizzle = true;
    const std::uint16_t grey[4] = {swizzle_alpha, swizzle_alpha, swizzle_alpha, swizzle_alpha};
    const std::uint16_t with_alpha[4] = {swizzle_red, swizzle_green, swizzle_blue, swizzle_alpha};
    const std::uint16_t opaque[4] = {swizzle_red, swizzle_green, swizzle_blue, swizzle_one};
    // Modes below color16 take all four channels from alpha, so a mask is both shaded and blended
    // by its coverage. Only color16ma and color16map keep their own alpha.
    const std::uint16_t *swizzle =
        mode < color16 ? grey : (mode == color16ma || mode == color16map) ? with_alpha : opaque;
    std::memcpy(out.swizzle, swizzle, sizeof(out.swizzle));

    if (!data) {
        return;
    }
    std::uint8_t header[20];
    std::memcpy(header, data, sizeof(header));
    std::uint32_t solid;
    std::memcpy(&solid, header + 16, 4);
    if (!(header[11] & 0x20) && (solid & 0xFFFFFF)) {
        const std::uint32_t pixel = (solid << 8) | 0xFF;
        for (std::size_t i = 0; i < pixels; i++) {
            std::memcpy(out.bytes.data() + i * 4, &pixel, 4);
        }
        return;
    }

    // The stream follows the icon's own header inside the data.
    const std::uint64_t stream_offset = header[3];
    // Checked before the subtraction below, which would otherwise wrap to a huge stream length.
    if (stream_offset > data_size) {
        LOG_ERROR(service_window, "Failed to convert NVG bitmap to SVG for rendering!");
        return;
    }
    std::vector<std::uint8_t> rgba;
    if (!render_nvg(data + stream_offset, data_size - stream_offset, width, height, header[11] >> 6, rgba)) {
        LOG_ERROR(service_window, "Failed to convert NVG bitmap to SVG for rendering!");
        return;
    }
    // The driver takes the rendered pixels blue, green, red, alpha in memory.
    for (std::size_t i = 0; i < pixels; i++) {
        const std::uint8_t *in = rgba.data() + i * 4;
        std::uint8_t *p = out.bytes.data() + i * 4;
        p[0] = in[2];
        p[1] = in[1];
        p[2] = in[0];
        p[3] = in[3];
    }
}

// The uid alone picks the builder, so anything other than a vector icon is treated as rows of
// pixels.
bitmap_cache::pixel_buffer bitmap_cache::build_buffer(const bitmap_view &view) {
    pixel_buffer out;
    if (field<std::uint32_t>(view.record, rec::uid_offset) == rec::uid_vector_icon) {
        build_icon_buffer(view, out);
    } else {
        build_bitmap_buffer(view, out);
    }
    return out;
}

std::uint64_t bitmap_cache::get_texture(drivers::graphics_driver *driver, const bitmap_source &source,
    drivers::graphics_command_builder *builder, gdi_store_command *upload,
    std::shared_ptr<std::uint64_t> *retained_out) {
    if (source.empty()) {
        return 0;
    }
    const std::uint64_t key = source.key();
    // Runs before the record is resolved, because the callable may change what is read. Locking
    // the weak pointer keeps the callable alive during the call, and a dead entry is removed.
    if (auto found = update_callbacks_.find(key); found != update_callbacks_.end()) {
        if (auto update = found->second.lock()) {
            (*update)();
        } else {
            update_callbacks_.erase(found);
        }
    }
    bitmap_view view;
    const char *reason = resolve(source, view);
    if (!reason) {
        reason = reject_reason(view);
    }
    // Returns before the slot table is touched, so a rejected record neither takes a slot nor
    // evicts another bitmap.
    if (reason) {
        log_rejected(source, view.record, reason);
        return 0;
    }
    const std::uint8_t *record = view.record;

    const std::uint64_t now = clock();
    const auto uid = field<std::uint32_t>(record, rec::uid_offset);
    const auto bpp = field<std::uint32_t>(record, rec::bits_per_pixel_offset);
    std::uint32_t depth = 32;
    if (uid == rec::uid_bitmap) {
        // The texture's depth must match the converted pixels, not the record's: a 4-bit picture
        // is uploaded as 24-bit rows.
        depth = (is_palette_bitmap(record) || bpp == 1 || bpp == 4) ? 24 : bpp;
    }
    const shape wanted{field<std::int32_t>(record, rec::width_offset), depth,
        field<std::int32_t>(record, rec::height_offset)};

    std::size_t slot;
    std::uint64_t hash;
    bool content_changed = true;
    bool shape_changed = true;
    // On a miss both flags stay true, so a reused slot's old hash and shape are not trusted for
    // the new key.
    if (auto found = index_.find(key); found != index_.end()) {
        slot = found->second;
        hash = hash_view(view);
        content_changed = hash != hashes_[slot];
        shape_changed = !(wanted == shapes_[slot]);
    } else {
        // Slots are handed out in order until all 1,024 are taken. From then on each new key
        // evicts another.
        if (slots_used_ < slot_count) {
            slot = static_cast<std::size_t>(slots_used_++);
        } else {
            // The old key must leave the index before bitmaps_ is overwritten below, or it would
            // go on pointing at a slot that shows another bitmap.
            slot = pick_victim_slot();
            retire(slot);
            index_.erase(bitmaps_[slot]);
        }
        bitmaps_[slot] = key;
        index_[key] = slot;
        hash = hash_view(view);
    }

    bool recreate = false;
    bool upload_needed = false;
    // A count above 1 means someone besides the slot holds the texture. Changed pixels then go
    // into a new texture, so the holder's picture stays as it was; with a count of 1 the texture
    // can be updated in place.
    if (retained_[slot] && retained_[slot].use_count() > 1 && content_changed) {
        recreate = true;
    } else if (retained_out && !retained_[slot]) {
        // A plain handle is not wrapped afterwards: a new texture is created with a holder, and
        // the old handle is retired.
        recreate = true;
    } else {
        recreate = shape_changed;
        upload_needed = content_changed;
    }
    if (upload) {
        upload->payload.bitmap_upload.destroy_first = 0;
        upload->payload.bitmap_upload.apply_swizzle = 0;
    }

    if (recreate) {
        retire(slot);
        textures_[slot] = drivers::create_bitmap(driver, {wanted.width, wanted.height}, depth, 24);
        if (!textures_[slot]) {
            // Nothing to upload into; an empty shape makes the next lookup try again.
            last_used_[slot] = now;
            shapes_[slot] = {};
            if (retained_out) {
                retained_out->reset();
            }
            return 0;
        }
        if (retained_out) {
            retained_[slot] = retain_texture(retired_, textures_[slot]);
        }
        // A new texture has no pixels yet, so it is filled even when the content hash is
        // unchanged.
        upload_needed = true;
    }

    if (upload_needed) {
        pixel_buffer buffer = build_buffer(view);
        const vec2 size{wanted.width, wanted.height};
        // The builder is served first, with its own copy, because the upload branch moves the
        // bytes out of the buffer.
        if (builder) {
            auto *copy = new std::uint8_t[buffer.bytes.size()];
            std::copy(buffer.bytes.begin(), buffer.bytes.end(), copy);
            builder->update_bitmap(textures_[slot], copy, buffer.bytes.size(), {0, 0}, size, buffer.row_length, false);
            if (buffer.apply_swizzle) {
                builder->set_swizzle(textures_[slot], buffer.swizzle[0], buffer.swizzle[1], buffer.swizzle[2],
                    buffer.swizzle[3]);
            }
        }
        if (upload) {
            // The command carries a raw pointer into this vector, so the holder has to travel with
            // the command in keep_alive.
            auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(buffer.bytes));
            upload->kind = gdi_store_command_kind::bitmap_upload;
            auto &p = upload->payload.bitmap_upload;
            p.target = textures_[slot];
            p.buffer = held->data();
            p.buffer_size = held->size();
            p.size = size;
            p.row_length = buffer.row_length;
            std::memcpy(p.swizzle, buffer.swizzle, sizeof(p.swizzle));
            p.apply_swizzle = buffer.apply_swizzle ? 1 : 0;
            upload->keep_alive = std::move(held);
        }
        // Recorded only once the pixels have been built, so an exception on the way does not mark
        // the new content as uploaded.
        hashes_[slot] = hash;
    }

    last_used_[slot] = now;
    shapes_[slot] = wanted;
    if (retained_out) {
        *retained_out = retained_[slot];
    }
    return textures_[slot];
}

} // namespace ulmaro::epoc
