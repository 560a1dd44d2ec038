#pragma once

// The layout of the shared skin chunk that guest code reads directly: a header of fifteen words
// (offset, size and used size of each area), then the item definition hash, the item definition
// records, their data, the cached scalable graphics and the file names. Skins are imported one
// after another into the same chunk; nothing is ever removed.
//
// The chunk is guest-writable, so everything the maintainer decides by (area offsets, sizes and
// used sizes) is kept host-side and only copied into the header for the guest; every write is
// checked against its area, also where a record read back from the chunk names the place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/ui/skin/skn.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

// Area types are header word indices: word T is the area's offset, T + 1 its size, T + 2 its
// used size.
enum akn_skin_area_type : std::int32_t {
    area_item_definitions = 0,
    area_data = 3,
    area_file_names = 6,
    area_scalable_gfx = 9,
    area_item_hash = 12,
};

enum akn_skin_item_type : std::int32_t {
    item_bitmap = 1,
    item_masked_bitmap = 2,
    item_image_table = 3,
    item_colour_table = 4,
    item_effect_queue = 8,
};

inline constexpr std::uint32_t akn_skin_header_words = 15;
inline constexpr std::uint32_t akn_skin_header_size = akn_skin_header_words * 4;
inline constexpr std::uint32_t akn_skin_hash_buckets = 128;
inline constexpr std::uint32_t akn_skin_filename_entry_size = 1024;
inline constexpr std::uint32_t akn_skin_filename_max_units = (akn_skin_filename_entry_size - 4) / 2;
inline constexpr std::int32_t akn_skin_location_data_area = 3;
// Bit 0 of the flags: hashed lookup with 24-byte item records (20 bytes and linear without it).
inline constexpr std::uint32_t akn_skin_flag_hashed = 1;

// An item definition record as guest code reads it; the last word exists only in hashed mode.
struct akn_skin_item_record {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t type;
    std::int32_t location;
    std::uint32_t data_offset;
    std::int32_t next;
};
static_assert(sizeof(akn_skin_item_record) == 24);
static_assert(offsetof(akn_skin_item_record, data_offset) == 16);
static_assert(offsetof(akn_skin_item_record, next) == 20);

struct akn_skin_bitmap_record {
    std::uint32_t location;
    std::int32_t filename_offset;
    std::uint32_t bitmap_index;
    std::uint32_t flags;
    std::uint32_t alignment;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(akn_skin_bitmap_record) == 36);

struct akn_skin_masked_bitmap_record {
    std::uint32_t location;
    std::int32_t filename_offset;
    std::uint32_t bitmap_index;
    std::uint32_t mask_index;
    std::uint32_t flags;
    std::uint32_t alignment;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(akn_skin_masked_bitmap_record) == 40);
static_assert(offsetof(akn_skin_masked_bitmap_record, flags) == 16);

// Image tables and colour tables: the entries lie in their own array in the data area.
struct akn_skin_table_record {
    std::uint32_t count;
    std::uint32_t location;
    std::uint32_t entries_offset;
    std::uint32_t flags;
    std::uint32_t alignment;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(akn_skin_table_record) == 36);
static_assert(offsetof(akn_skin_table_record, entries_offset) == 8);

struct akn_skin_effect_queue_header {
    std::uint32_t total_size;
    std::uint32_t layers[4];
    std::uint32_t effect_count;
    std::int32_t ref_major;
    std::int32_t ref_minor;
};
static_assert(sizeof(akn_skin_effect_queue_header) == 32);

struct akn_skin_effect_header {
    std::uint32_t uid;
    std::uint32_t layers[6];
    std::uint32_t parameter_count;
    std::uint32_t size;
};
static_assert(sizeof(akn_skin_effect_header) == 36);

struct akn_skin_scalable_gfx_record {
    std::int32_t major;
    std::int32_t minor;
    std::uint32_t bitmap_handle;
    std::uint32_t mask_handle;
    std::uint32_t layout0;
    std::uint32_t zero;
    std::uint64_t store_time;
    std::uint32_t layout1;
    std::uint32_t layout2;
};
static_assert(sizeof(akn_skin_scalable_gfx_record) == 40);
static_assert(offsetof(akn_skin_scalable_gfx_record, store_time) == 24);
static_assert(offsetof(akn_skin_scalable_gfx_record, layout1) == 32);

// The bitmap and mask handles of a stored scalable graphic (0: none).
struct akn_skin_gfx_handles {
    std::uint32_t bitmap = 0;
    std::uint32_t mask = 0;
};

// The fixed background's file id, which import does not offset.
inline constexpr std::uint32_t akn_skin_default_background_file_id = 0xC0DEF00D;

class akn_skin_chunk_maintainer {
public:
    // The chunk's host base, fetched on every access, and its size.
    using base_source = std::function<std::uint8_t *()>;
    // Microseconds since 1 January of year 0.
    using clock_source = std::function<std::uint64_t()>;

    struct area {
        std::int32_t type = 0;
        std::uint64_t first_block = 0;
        std::int64_t block_count = 0;
        // What the header shows the guest; the maintainer never reads the header back.
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t used = 0;
    };

    akn_skin_chunk_maintainer(base_source base, std::uint64_t chunk_size, std::uint64_t block_size,
        std::uint32_t flags, clock_source clock);

    bool add_area(std::int32_t type, std::int64_t blocks);
    // Host pointer to the area and its offset from the chunk start; null without the area.
    std::uint8_t *get_area_base(std::int32_t type, std::uint32_t *offset = nullptr);
    // With whole set, the area's blocks times the block size; otherwise its size word. -1 without it.
    std::int64_t get_area_size(std::int32_t type, bool whole);
    std::int64_t get_area_current_size(std::int32_t type);
    bool set_area_current_size(std::int32_t type, std::uint32_t size);

    std::int32_t get_item_definition_index(const skn_item_id &id);
    // Creates or updates the item's record and its data; false, with a warning and nothing
    // written, when the record or the data does not fit its area.
    bool update_definition(const skn_item_id &id, std::int32_t type, const void *data, std::uint32_t length,
        std::uint32_t capacity);
    // The data's offset in the data area, or none when it does not fit.
    std::optional<std::uint32_t> update_data(const void *source, std::optional<std::uint32_t> old_place,
        std::uint32_t length, std::uint32_t capacity);
    // False only without the file names area; a name that does not fit is refused with a warning.
    bool update_filename(std::uint32_t id, const std::u16string &name, const std::u16string &folder);
    std::int32_t get_filename_offset(std::uint32_t id);

    bool import(const skn_file &skin, const std::u16string &resource_folder);
    // Stores the graphic's record in the slot of the same item and layout, else in a new slot, else
    // in place of the earliest one; `displaced` gets the handles the slot held before. False,
    // with nothing stored, without the area or room for a record.
    bool store_scalable_gfx(const skn_item_id &id, const std::uint32_t layout[3], std::uint32_t bitmap_handle,
        std::uint32_t mask_handle, akn_skin_gfx_handles &displaced);
    bool add_default_background(const std::u16string &name, const std::u16string &folder);
    void do_state(kernel::state_archive &archive);

    std::uint32_t get_flags() const { return flags; }
    std::uint32_t get_filename_id_base() const { return filename_id_base; }
    // The stored graphics' records, slot by slot, as the maintainer wrote them.
    const std::vector<akn_skin_scalable_gfx_record> &get_stored_gfx() const { return stored_gfx; }
    std::uint32_t item_record_size() const { return (flags & akn_skin_flag_hashed) ? 24 : 20; }

private:
    area *find_area(std::int32_t type);
    // Copies the area's words into the chunk's header.
    void publish(const area &a);
    // Every area's words: a guest may have written over the header since.
    void publish_header();
    // Bounds-checked access inside an area; false when the range leaves it.
    bool write_area(area &a, std::uint64_t offset, const void *source, std::uint64_t size);
    bool read_area(area &a, std::uint64_t offset, void *dest, std::uint64_t size);
    std::uint32_t bucket_of(const skn_item_id &id) const;
    bool read_item(std::int32_t index, akn_skin_item_record &record);
    bool import_table(const skn_item_id &id, std::int32_t type, std::uint32_t count,
        const std::function<void(std::uint8_t *entries)> &fill, const skn_image_attributes &attrib);
    std::string build_effect_queue(const skn_effect_queue_def &queue);

    base_source base;
    std::uint64_t chunk_size;
    std::uint64_t used_blocks = 0;
    std::uint64_t total_blocks = 0;
    std::uint64_t block_size;
    std::vector<area> areas;
    std::uint32_t filename_id_base = 0;
    std::uint32_t flags;
    // The host copy of the scalable graphics area, one record per slot.
    std::vector<akn_skin_scalable_gfx_record> stored_gfx;
    clock_source clock;
};

} // namespace ulmaro::epoc
