#pragma once

// The window server's translation from guest bitmap records to driver bitmaps: 1,024 slots
// keyed by where the record is, a content hash that notices changed pixels, conversions of the
// display modes the driver cannot take, run-length decoding and vector icons.

#include "common/epocver.h"
#include "common/vecx.h"
#include "services/fbs/requests/palette.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
} // namespace ulmaro::drivers

namespace ulmaro::mem {
class memory_system;
}

namespace ulmaro::epoc {

class fbs_bitmap_port;
struct gdi_store_command;

// The fields of the 76-byte guest bitmap record that the cache reads, by offset.
namespace bitmap_record {
inline constexpr std::size_t size = 76;
inline constexpr std::uint32_t uid_bitmap = 0x10000040;
inline constexpr std::uint32_t uid_vector_icon = 0x39B9273E;
inline constexpr std::size_t uid_offset = 0;
inline constexpr std::size_t settings_offset = 4;
inline constexpr std::size_t byte_width_offset = 16;
inline constexpr std::size_t bitmap_size_offset = 20;
inline constexpr std::size_t header_size_offset = 24;
inline constexpr std::size_t width_offset = 28;
inline constexpr std::size_t height_offset = 32;
inline constexpr std::size_t bits_per_pixel_offset = 44;
inline constexpr std::size_t palette_entries_offset = 52;
inline constexpr std::size_t compression_offset = 56;
inline constexpr std::size_t data_offset_offset = 64;

// A field of the record, read unaligned.
template <typename T> T field(const std::uint8_t *record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}
// The current display mode (bits 8-15 of the settings word), or the initial one (bits 0-7)
// when the current one is 0.
inline std::int32_t display_mode(const std::uint8_t *record) {
    const auto settings = field<std::uint32_t>(record, settings_offset);
    const std::uint32_t current = (settings >> 8) & 0xFF;
    return static_cast<std::int32_t>(current ? current : settings & 0xFF);
}
// The current display mode alone, without falling back to the initial one.
inline std::int32_t current_display_mode(const std::uint8_t *record) {
    return static_cast<std::int32_t>((field<std::uint32_t>(record, settings_offset) >> 8) & 0xFF);
}
} // namespace bitmap_record

// A bitmap the cache draws, by where its record lies: in the font and bitmap server's chunks (a
// host view the server gives and bounds), or at a guest address (a record a guest keeps in its
// own memory, which it may change or free at any time: resolved through guest memory, record and
// pixel data whole, at every use).
struct bitmap_source {
    const std::uint8_t *server_record = nullptr;
    std::uint32_t guest_address = 0;

    static bitmap_source of_server(const std::uint8_t *record) { return {record, 0}; }
    static bitmap_source at_guest(std::uint32_t address) { return {nullptr, address}; }
    bool empty() const { return !server_record && !guest_address; }
    // The cache's key: the two kinds never share one.
    std::uint64_t key() const {
        return server_record ? reinterpret_cast<std::uintptr_t>(server_record) : (std::uint64_t{1} << 63) | guest_address;
    }
};


class bitmap_cache {
public:
    static constexpr std::size_t slot_count = 1024;
    static constexpr std::uint64_t header_hash_seed = 0xB1711A3F;
    // Bitmaps larger than this on either side are refused, so that guest geometry cannot ask
    // for buffers beyond what a driver bitmap can hold.
    static constexpr std::int32_t max_side = 8192;

    // Driver bitmaps no longer used by the cache, waiting to be destroyed. Shared with the
    // retained holders, so it outlives the cache while they exist.
    struct retired_textures {
        std::mutex lock;
        std::vector<std::uint64_t> handles;
    };

    // The cache finds the font and bitmap server among the kernel's servers on first use, and
    // reads guest records through the kernel's memory.
    explicit bitmap_cache(kernel_system *kern);
    // A cache over a given server (or none) for a fixed OS version; guest records are read
    // through the memory when one is given, else refused.
    bitmap_cache(fbs_bitmap_port *server, epocver version, mem::memory_system *memory = nullptr);
    ~bitmap_cache();
    bitmap_cache(const bitmap_cache &) = delete;
    bitmap_cache &operator=(const bitmap_cache &) = delete;

    // A driver bitmap showing the record's picture, created or updated when needed; 0 when the
    // record is rejected. A needed upload goes into the builder and into the upload command,
    // each when given (the command becomes a bitmap_upload whose buffer lives in its
    // keep-alive holder). A retained out receives the slot's retained holder.
    std::uint64_t get_texture(drivers::graphics_driver *driver, const bitmap_source &source,
        drivers::graphics_command_builder *builder, gdi_store_command *upload,
        std::shared_ptr<std::uint64_t> *retained_out);
    // A copy of the bitmap's 76-byte record; false when it cannot be read.
    bool read_record(const bitmap_source &source, std::uint8_t (&out)[bitmap_record::size]);
    // Whether the record and all of its pixel data can be read now.
    bool resolves(const bitmap_source &source);

    // A holder of the handle: when its last copy goes, the handle is retired.
    static std::shared_ptr<std::uint64_t> retain_texture(const std::shared_ptr<retired_textures> &retired,
        std::uint64_t handle);
    // Registers a callable that brings the record up to date before each lookup; false when a
    // live one is registered for the record already.
    bool retain_bitmap_texture(const bitmap_source &source, const std::shared_ptr<std::function<void()>> &update);
    // Destroys every retired handle through the builder, in retirement order.
    void destroy_retired_textures(drivers::graphics_command_builder &builder);
    // Drops every driver bitmap of the cache (through one command list on the driver).
    void clean(drivers::graphics_driver *driver);

    // The content hash (of the header alone when the pixels cannot be read); 0 when the record
    // cannot be read.
    std::uint64_t hash_bitmap(const bitmap_source &source);
    std::size_t pick_victim_slot() const;
    bool is_palette_bitmap(const std::uint8_t *record) const;

    const std::shared_ptr<retired_textures> &retired() const { return retired_; }

    // Microseconds since year 0; the time of each slot's last lookup.
    std::function<std::uint64_t()> clock;
    std::uint64_t slots_used() const { return slots_used_; }

private:
    struct shape {
        std::int32_t width = 0;
        std::uint32_t depth = 0;
        std::int32_t height = 0;
        bool operator==(const shape &) const = default;
    };
    struct pixel_buffer {
        std::vector<std::uint8_t> bytes;
        std::uint64_t row_length = 0;
        std::uint16_t swizzle[4] = {};
        bool apply_swizzle = false;
    };

    // A bitmap as one lookup reads it: a copy of its record and the whole of its pixel data,
    // which stays valid for the lookup (the kernel lock is held).
    struct bitmap_view {
        std::uint8_t record[bitmap_record::size] = {};
        const std::uint8_t *data = nullptr;
        std::uint64_t data_size = 0;
        // The data, gathered when guest memory holds it in more than one host piece.
        std::vector<std::uint8_t> gathered;
    };

    fbs_bitmap_port *server();
    epocver version() const;
    std::span<const std::uint32_t, 256> palette();
    // The record and its data, or why they cannot be read.
    const char *resolve(const bitmap_source &source, bitmap_view &out);
    const char *resolve_server(const std::uint8_t *record, bitmap_view &out);
    const char *resolve_guest(std::uint32_t address, bitmap_view &out);
    // Why the record cannot be drawn, or null when it can.
    const char *reject_reason(const bitmap_view &view);
    std::uint64_t hash_view(const bitmap_view &view);
    void retire(std::size_t slot);
    pixel_buffer build_buffer(const bitmap_view &view);
    void build_bitmap_buffer(const bitmap_view &view, pixel_buffer &out);
    void build_icon_buffer(const bitmap_view &view, pixel_buffer &out);

    std::shared_ptr<retired_textures> retired_;
    std::array<std::uint64_t, slot_count> textures_{};
    std::array<std::shared_ptr<std::uint64_t>, slot_count> retained_{};
    // Each slot's key (bitmap_source::key), 0 for a free slot.
    std::array<std::uint64_t, slot_count> bitmaps_{};
    std::array<std::uint64_t, slot_count> last_used_{};
    std::array<std::uint64_t, slot_count> hashes_{};
    std::array<shape, slot_count> shapes_{};
    std::map<std::uint64_t, std::weak_ptr<std::function<void()>>> update_callbacks_;
    // Slots by key, so a lookup need not scan all of them.
    std::map<std::uint64_t, std::size_t> index_;
    fbs_bitmap_port *fbs_ = nullptr;
    kernel_system *kern_ = nullptr;
    mem::memory_system *memory_ = nullptr;
    epocver fixed_version_ = epoc94;
    std::uint64_t slots_used_ = 0;
};

} // namespace ulmaro::epoc
