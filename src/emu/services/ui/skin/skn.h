#pragma once

// The reader of skin files (.skn): a tree of chunks describing skin items (bitmaps, colour
// tables, image tables, bitmap animations and effect queues), the image files they come from,
// and conditions (platform release, language) under which parts of the tree apply. The whole
// file is parsed at construction into in-memory tables, which the skin chunk maintainer lays
// out in the shared skin chunk.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::epoc {

struct skn_item_id {
    std::int32_t major = 0;
    std::int32_t minor = 0;

    // The key of the tables: the 8 file bytes as one little-endian value (minor in the upper half).
    std::uint64_t key() const {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(minor)) << 32 | static_cast<std::uint32_t>(major);
    }
};

struct skn_image_attributes {
    std::uint32_t flags = 0;
    std::uint8_t alignment = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

inline constexpr std::uint32_t skn_no_mask = 0xFFFFFFFF;

struct skn_bitmap_def {
    skn_item_id id;
    std::uint32_t filename_id = 0;
    std::uint32_t bitmap_index = 0;
    std::uint32_t mask_index = skn_no_mask;
    skn_image_attributes attrib;
};

struct skn_colour_table_def {
    skn_item_id id;
    std::vector<std::uint64_t> colours;
    skn_image_attributes attrib;
};

struct skn_image_table_entry {
    std::uint16_t first = 0;
    std::uint32_t second = 0;
};

struct skn_image_table_def {
    skn_item_id id;
    std::vector<skn_image_table_entry> entries;
    skn_image_attributes attrib;
};

struct skn_animation_frame {
    skn_item_id id;
    std::uint16_t values[3] = {};
};

struct skn_bitmap_animation_def {
    skn_item_id id;
    std::uint16_t values[2] = {};
    std::vector<skn_animation_frame> frames;
    skn_image_attributes attrib;
};

struct skn_effect_parameter {
    std::uint8_t type = 0;
    std::string data;
};

struct skn_effect {
    std::uint32_t uid = 0;
    std::uint8_t layers[6] = {};
    std::vector<skn_effect_parameter> parameters;
};

struct skn_effect_queue_def {
    skn_item_id id;
    std::uint8_t layers[4] = {};
    // A queue naming another item (both halves non-zero) has no effects of its own.
    std::uint32_t ref_major = 0;
    std::uint32_t ref_minor = 0;
    std::vector<skn_effect> effects;

    bool is_reference() const { return ref_major != 0 && ref_minor != 0; }
};

struct skn_name_record {
    std::uint16_t value = 0;
    std::u16string name;
};

struct skn_info_record {
    std::uint32_t value = 0;
    std::u16string first;
    std::u16string second;
    std::uint16_t last = 0;
};

// Release 2.8: major 2 in the low byte, minor 8 in the high byte.
inline constexpr std::uint16_t skn_platform_2_8 = 0x802;
// The language that takes every language chunk.
inline constexpr std::int32_t skn_any_language = 100;

class skn_file {
public:
    // Parses the whole file; a file that fails leaves the tables as far as they were filled.
    skn_file(common::ro_stream &stream, std::uint16_t platform_version, std::int32_t language);

    std::uint32_t master_size = 0;
    std::uint32_t master_child_count = 0;
    skn_name_record name;
    skn_info_record info;
    std::map<std::uint32_t, std::u16string> filenames;
    std::map<std::uint64_t, skn_bitmap_def> bitmaps;
    std::map<std::uint64_t, skn_colour_table_def> colour_tables;
    std::map<std::uint64_t, skn_image_table_def> image_tables;
    std::map<std::uint64_t, skn_bitmap_animation_def> bitmap_animations;
    std::vector<skn_effect_queue_def> effect_queues;

private:
    bool read_master();
    // Reads count chunks from start; every chunk must lie inside [start, parent_end).
    void read_chunk_list(std::uint64_t start, std::uint32_t count, std::uint64_t parent_end, int depth);
    void read_class(std::uint64_t at, std::uint64_t end);
    void read_bitmap(std::uint64_t at);
    void read_image_table(std::uint64_t at);
    void read_colour_table(std::uint64_t at);
    void read_bitmap_animation(std::uint64_t at);
    void read_effect_queue(std::uint64_t at, std::uint64_t end);
    skn_image_attributes read_attributes(std::uint64_t at);
    skn_item_id read_id(std::uint64_t at);
    std::u16string read_text(std::uint64_t at, std::uint32_t count);

    template <typename T>
    T read_at(std::uint64_t at, bool *full = nullptr);

    common::ro_stream &stream;
    std::int8_t platform_major;
    std::int8_t platform_minor;
    std::int32_t language;
};

} // namespace ulmaro::epoc
