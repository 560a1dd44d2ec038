#pragma once

// The window server's translation from guest bitmap records to driver bitmaps: 1,024 slots
// keyed by the record's host address, a content hash that notices changed pixels, conversions
// of the display modes the driver cannot take, run-length decoding and vector icons.

#include "common/epocver.h"
#include "common/vecx.h"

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

// The built-in 256-colour palette for the OS version (one before epoc95, one from it on).
std::span<const std::uint32_t, 256> builtin_palette(epocver version);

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

    // The cache finds the font and bitmap server among the kernel's servers on first use.
    explicit bitmap_cache(kernel_system *kern);
    // A cache over a given server (or none) for a fixed OS version.
    bitmap_cache(fbs_bitmap_port *server, epocver version);
    ~bitmap_cache();
    bitmap_cache(const bitmap_cache &) = delete;
    bitmap_cache &operator=(const bitmap_cache &) = delete;

    // A driver bitmap showing the record's picture, created or updated when needed; 0 when the
    // record is rejected. A needed upload goes into the builder and into the upload command,
    // each when given (the command becomes a bitmap_upload whose buffer lives in its
    // keep-alive holder). A retained out receives the slot's retained holder.
    std::uint64_t get_texture(drivers::graphics_driver *driver, const std::uint8_t *record,
        drivers::graphics_command_builder *builder, gdi_store_command *upload,
        std::shared_ptr<std::uint64_t> *retained_out);

    // A holder of the handle: when its last copy goes, the handle is retired.
    static std::shared_ptr<std::uint64_t> retain_texture(const std::shared_ptr<retired_textures> &retired,
        std::uint64_t handle);
    // Registers a callable that brings the record up to date before each lookup; false when a
    // live one is registered for the record already.
    bool retain_bitmap_texture(const std::uint8_t *record, const std::shared_ptr<std::function<void()>> &update);
    // Destroys every retired handle through the builder, in retirement order.
    void destroy_retired_textures(drivers::graphics_command_builder &builder);
    // Drops every driver bitmap of the cache (through one command list on the driver).
    void clean(drivers::graphics_driver *driver);

    std::uint64_t hash_bitmap(const std::uint8_t *record);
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

    fbs_bitmap_port *server();
    epocver version() const;
    std::span<const std::uint32_t, 256> palette();
    // Why the record cannot be drawn, or null when it can.
    const char *reject_reason(const std::uint8_t *record);
    const std::uint8_t *data_pointer(const std::uint8_t *record);
    std::uint64_t readable_bytes(const std::uint8_t *data, std::uint64_t wanted);
    void retire(std::size_t slot);
    pixel_buffer build_buffer(const std::uint8_t *record);
    void build_bitmap_buffer(const std::uint8_t *record, pixel_buffer &out);
    void build_icon_buffer(const std::uint8_t *record, pixel_buffer &out);

    std::shared_ptr<retired_textures> retired_;
    std::array<std::uint64_t, slot_count> textures_{};
    std::array<std::shared_ptr<std::uint64_t>, slot_count> retained_{};
    std::array<const std::uint8_t *, slot_count> bitmaps_{};
    std::array<std::uint64_t, slot_count> last_used_{};
    std::array<std::uint64_t, slot_count> hashes_{};
    std::array<shape, slot_count> shapes_{};
    std::map<const std::uint8_t *, std::weak_ptr<std::function<void()>>> update_callbacks_;
    // Slots by key, so a lookup need not scan all of them.
    std::map<const std::uint8_t *, std::size_t> index_;
    fbs_bitmap_port *fbs_ = nullptr;
    kernel_system *kern_ = nullptr;
    epocver fixed_version_ = epoc94;
    std::uint64_t slots_used_ = 0;
};

} // namespace ulmaro::epoc
