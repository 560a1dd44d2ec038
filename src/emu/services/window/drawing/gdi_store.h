#pragma once

// Stored drawing commands: what a graphics context turns each drawing opcode into, in window
// coordinates, and the segments a window keeps them in between redraws.

#include "common/region.h"
#include "common/vecx.h"
#include "utils/ref_count_object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

enum class gdi_store_command_kind : std::uint32_t {
    none = 0,
    fill_rect = 1,
    xor_rect = 2,
    line = 3,
    polygon = 4,
    bitmap_blit = 5,
    text = 6,
    clip_to_rect = 7,
    clip_to_region = 8,
    clip_reset = 9,
    bitmap_upload = 10,
    texture_blit = 11,
    blend_rect = 12,
};

// Red, green, blue, alpha, each 0..255.
struct gdi_colour {
    std::uint32_t c[4] = {};
    constexpr bool operator==(const gdi_colour &) const = default;
};
static_assert(sizeof(gdi_colour) == 16);

// A stored colour word's bytes 0..3 as the four components.
constexpr gdi_colour expand_colour_word(std::uint32_t word) {
    return {{word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24}};
}

// fill_rect, xor_rect, blend_rect.
struct gdi_rect_command {
    gdi_colour colour;
    rect area;
};

struct gdi_line_command {
    gdi_colour colour;
    std::uint8_t pen_style;
    vec2 start;
    vec2 end;
    vec2 pen_size;
};

struct gdi_polygon_command {
    gdi_colour colour;
    std::uint8_t pen_style;
    const vec2 *points; // in the keep-alive holder
    std::uint32_t count;
};

// A font and bitmap server bitmap; with its record flag bit set, the guest address of a guest
// bitmap record (never a host pointer: the guest may free the memory); with its copy flag bit
// set as well, a copy of such a record kept by the command (whose texture the command names).
union gdi_bitmap_ref {
    ref_count_object *object;
    std::uint32_t address;
    const std::uint8_t *record;
};

enum gdi_blit_flags : std::uint32_t {
    blit_invert_mask = 1,
    blit_source_is_record = 2,
    blit_mask_is_record = 4,
    blit_at_source_size = 8,
    blit_tile = 16,
    // The collected forms: the record is the command's own copy.
    blit_source_is_copy = 32,
    blit_mask_is_copy = 64,
};

struct gdi_bitmap_blit_command {
    gdi_bitmap_ref source;
    gdi_bitmap_ref mask;
    rect dest;
    rect source_rect;
    std::uint64_t source_texture;
    std::uint64_t mask_texture;
    std::uint32_t flags;

    // The server objects, or null where the pointer is a record or unset.
    ref_count_object *source_object() const { return (flags & blit_source_is_record) ? nullptr : source.object; }
    ref_count_object *mask_object() const { return (flags & blit_mask_is_record) ? nullptr : mask.object; }
};

struct gdi_text_command {
    gdi_colour colour;
    const char16_t *text; // zero-terminated, in the keep-alive holder
    rect box;
    std::int32_t alignment; // 0 left, 1 centre, 2 right
    // The units the guest gave, zero units included: what the keep-alive holder holds, less its
    // terminating zero.
    std::uint32_t length;
    ref_count_object *font; // the server's font, or null
};

struct gdi_clip_rect_command {
    rect area;
};

struct gdi_clip_region_command {
    const rect *rects; // in the keep-alive holder
    std::uint32_t count;
};

struct gdi_bitmap_upload_command {
    std::uint64_t target;
    std::uint64_t destroy_first;
    std::uint8_t *buffer; // in the keep-alive holder; a dropped command frees it
    std::uint64_t buffer_size;
    vec2 size;
    std::uint64_t row_length;
    std::uint16_t swizzle[4];
    std::uint8_t apply_swizzle;
};

struct gdi_texture_blit_command {
    std::uint64_t texture;
    rect dest;
    std::uint32_t draw_flags;
};

union gdi_store_command_payload {
    gdi_rect_command rect_fill;
    gdi_line_command line;
    gdi_polygon_command polygon;
    gdi_bitmap_blit_command bitmap_blit;
    gdi_text_command text;
    gdi_clip_rect_command clip_rect;
    gdi_clip_region_command clip_region;
    gdi_bitmap_upload_command bitmap_upload;
    gdi_texture_blit_command texture_blit;
};
static_assert(std::is_trivially_copyable_v<gdi_store_command_payload>);

// One drawing command. Copies share the variable data; pointers in the payload are never
// followed for ownership.
struct gdi_store_command {
    gdi_store_command_kind kind = gdi_store_command_kind::none;
    gdi_store_command_payload payload{};
    std::shared_ptr<void> keep_alive;
    std::vector<std::shared_ptr<void>> retained;

    static gdi_store_command rect_fill(gdi_store_command_kind kind, const gdi_colour &colour, const rect &area);
    // The points are copied into the keep-alive holder.
    static gdi_store_command polygon(const gdi_colour &colour, std::uint8_t pen_style, const vec2 *points,
        std::uint32_t count);
    // The n code units and a terminating 0 are copied into the keep-alive holder.
    static gdi_store_command text(const gdi_colour &colour, const char16_t *units, std::size_t n, const rect &box,
        std::int32_t alignment, ref_count_object *font);
    static gdi_store_command clip_region(const std::vector<rect> &rects);

    // The bytes the command holds: itself, the data of its kind and its retained holders.
    std::uint64_t footprint() const;
};
static_assert(std::is_standard_layout_v<gdi_store_command_payload>);

enum class gdi_store_command_segment_kind : std::uint32_t {
    direct = 0,
    redraw_pending = 1,
    redraw_done = 2,
};

struct gdi_store_command_segment_data;

// A retained reference to a server object: copying retains, destruction releases. The object
// cannot be freed while a holder exists.
class object_ref {
public:
    object_ref() = default;
    explicit object_ref(ref_count_object *object)
        : object_(object) {
        if (object_) {
            object_->retain();
        }
    }
    object_ref(const object_ref &other)
        : object_ref(other.object_) {}
    object_ref(object_ref &&other) noexcept
        : object_(other.object_) {
        other.object_ = nullptr;
    }
    object_ref &operator=(object_ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~object_ref() { reset(); }

    void reset() {
        if (auto *old = std::exchange(object_, nullptr)) {
            old->release();
        }
    }
    ref_count_object *get() const { return object_; }
    // For snapshots, which carry their own counts: takes the pointer over without retaining
    // it, dropping the old one without a release.
    void adopt_unretained(ref_count_object *object) { object_ = object; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    ref_count_object *object_ = nullptr;
};

class gdi_store_command_segment {
public:
    gdi_store_command_segment_kind kind = gdi_store_command_segment_kind::direct;
    std::uint64_t timestamp = 0; // microseconds since the Unix epoch
    common::region region;
    std::vector<gdi_store_command> commands;
    // Each font of a text command and each server bitmap of a blit, once, with one reference.
    std::vector<ref_count_object *> fonts;
    std::vector<ref_count_object *> bitmaps;
    // The footprints of the commands.
    std::uint64_t bytes = 0;

    gdi_store_command_segment() = default;
    gdi_store_command_segment(const gdi_store_command_segment &) = delete;
    gdi_store_command_segment &operator=(const gdi_store_command_segment &) = delete;
    ~gdi_store_command_segment();

    void add_command(const gdi_store_command &command);
    // Keeps the first `count` commands.
    void keep_first(std::size_t count);

    // Destroys the segment without releasing its fonts and bitmaps (a loaded snapshot brings
    // its own counts); the pointer is null afterwards.
    static void discard(std::unique_ptr<gdi_store_command_segment> &owner);
    static std::unique_ptr<gdi_store_command_segment> from_data(gdi_store_command_segment_data &&data);
};

// A copyable image of a segment for snapshots: shared command data, plain pointers.
struct gdi_store_command_segment_data {
    gdi_store_command_segment_kind kind = gdi_store_command_segment_kind::direct;
    std::uint64_t timestamp = 0;
    common::region region;
    std::vector<gdi_store_command> commands;
    std::vector<ref_count_object *> fonts;
    std::vector<ref_count_object *> bitmaps;

    gdi_store_command_segment_data() = default;
    explicit gdi_store_command_segment_data(const gdi_store_command_segment &segment);
};

// Saves or restores one optional segment.
void gdi_store_command_segment_do_state(kernel::state_archive &state,
    std::unique_ptr<gdi_store_command_segment> &owner);

class gdi_store_command_segment_list {
public:
    // Takes the first entry and a count, answers a segment standing for them, or null.
    using merge_function =
        std::function<std::unique_ptr<gdi_store_command_segment>(std::unique_ptr<gdi_store_command_segment> *, std::size_t)>;

    // Older direct segments than this many are dropped once more than max_direct exist.
    static constexpr std::size_t kept_direct = 12;
    static constexpr std::size_t max_direct = 20;
    // The current direct segment is closed after this long, and older direct ones are stale.
    static constexpr std::uint64_t current_age_limit = 1'000'000;
    static constexpr std::uint64_t stale_age = 2'000'000;

    std::vector<std::unique_ptr<gdi_store_command_segment>> segments;
    gdi_store_command_segment *current = nullptr;

    gdi_store_command_segment *new_segment(const rect &area, gdi_store_command_segment_kind kind);
    // Keeps the list short: drops or merges old direct segments. True when anything changed.
    bool prune(const merge_function &merge);
    bool prune(const merge_function &merge, std::uint64_t now);
    // The newest redraw is done; older drawing it covers is hidden and dropped.
    void finish_redraw();
    void do_state(kernel::state_archive &state);
    // The bytes the segments' commands hold.
    std::uint64_t stored_bytes() const;
};

} // namespace ulmaro::epoc
