/*
 * Walks the chunk tree of a skin file by absolute offsets and fills the tables of skn_file. The
 * constructor calls read_master, which hands the children to read_chunk_list; that recurses into
 * conditional chunks whose platform or language test holds, and gives class chunks to read_class,
 * which picks a reader for each definition. Every read seeks first, so no reader relies on the
 * stream position another left. A list that meets a misfit chunk ends there, and what was read
 * before stays in the tables.
 */
#include "services/ui/skin/skn.h"

#include <cstring>

#include "common/log.h"
#include "common/stream.h"

namespace ulmaro::epoc {

namespace {

// Values of the type word in a chunk header. Bitmaps, image tables, colour tables, animations and
// effect queues are recognised only inside a class chunk, the conditional types only in a chunk
// list.
enum skn_chunk_type : std::uint16_t {
    chunk_master = 0,
    chunk_name = 1,
    chunk_filename = 2,
    chunk_class = 3,
    chunk_bitmap = 4,
    chunk_image_table = 5,
    chunk_colour_table = 6,
    chunk_bitmap_animation = 8,
    chunk_information = 11,
    chunk_release_2_6 = 13,
    chunk_language = 15,
    chunk_effect_queue = 16,
    chunk_release = 18,
};

// A chunk header: size and type, then a version word.
constexpr std::uint32_t chunk_header_size = 8;
// A parameter record starts with its 16-bit size, and its type is the byte at offset 3; the data
// follows.
constexpr std::uint32_t parameter_head_size = 4;
constexpr std::uint32_t max_effects = 32;
// Counts above this are reported as corruption, counts from 33 to 64 as too many effects; either
// way the queue is not stored.
constexpr std::uint32_t max_effects_in_valid_queue = 64;
constexpr std::uint32_t max_parameters = 64;
constexpr std::uint8_t max_layer_mode = 8;
// Conditional chunks nest; real skins nest a few levels, and a bound keeps a hostile file from
// exhausting the host stack.
constexpr int max_nesting = 32;

} // namespace

// Callers that must tell the end of the file from a real 0 pass full; the others carry on with the
// value they get.
template <typename T>
T skn_file::read_at(std::uint64_t at, bool *full) {
    stream.seek(static_cast<std::int64_t>(at), common::seek_where::beg);
    T value{};
    const bool got = common::read_value(stream, value);
    if (full) {
        *full = got;
    }
    return value;
}

// The version is split into signed bytes, as the release chunks' own numbers are read: 0x802 gives
// major 2, minor 8. A master chunk that can't be read is only logged, so the object exists with
// empty tables.
skn_file::skn_file(common::ro_stream &stream, std::uint16_t platform_version, std::int32_t language)
    : stream(stream)
    , platform_major(static_cast<std::int8_t>(platform_version & 0xFF))
    , platform_minor(static_cast<std::int8_t>(platform_version >> 8))
    , language(language) {
    if (!read_master()) {
        LOG_ERROR(service_ui, "Reading master chunk failed!");
    }
}

// The size is at offset 0, the type at 4, the child count at 38 and the first child at 42. The
// master's size then bounds its children.
bool skn_file::read_master() {
    bool full = false;
    master_size = read_at<std::uint32_t>(0, &full);
    if (!full) {
        return false;
    }
    const auto type = read_at<std::uint16_t>(4, &full);
    if (!full) {
        return false;
    }
    if (type != chunk_master) {
        LOG_ERROR(service_ui, "Master chunk of file corrupted!");
        return false;
    }
    master_child_count = read_at<std::uint32_t>(38, &full);
    if (!full) {
        return false;
    }
    read_chunk_list(42, master_child_count, master_size, 0);
    return true;
}

skn_item_id skn_file::read_id(std::uint64_t at) {
    skn_item_id id;
    id.major = read_at<std::int32_t>(at);
    id.minor = read_at<std::int32_t>(at + 4);
    return id;
}

// The count is in UTF-16 units, hence twice as many bytes. Callers take it from a 16-bit field,
// which limits one text to 65535 units.
std::u16string skn_file::read_text(std::uint64_t at, std::uint32_t count) {
    std::u16string text(count, u'\0');
    stream.seek(static_cast<std::int64_t>(at), common::seek_where::beg);
    stream.read(text.data(), static_cast<std::uint64_t>(count) * 2);
    return text;
}

void skn_file::read_chunk_list(std::uint64_t start, std::uint32_t count, std::uint64_t parent_end, int depth) {
    // A count with its top bit set is negative here and is treated as an empty list.
    if (static_cast<std::int32_t>(count) <= 0) {
        return;
    }
    // The master's children are at depth 0, so up to 32 conditional chunks can nest below them.
    if (depth > max_nesting) {
        LOG_ERROR(service_ui, "Skin chunks nest deeper than {} levels; the rest is skipped", max_nesting);
        return;
    }
    std::uint64_t at = start;
    for (std::uint32_t i = 0; i < count; i++) {
        bool full_size = false;
        bool full_type = false;
        const auto size = read_at<std::uint32_t>(at, &full_size);
        const auto type = read_at<std::uint16_t>(at + 4, &full_type);
        // A header cut off by the end of the file ends the list without a message.
        if (!full_size || !full_type) {
            return;
        }
        // A chunk smaller than its header would be read again forever; one past its parent
        // belongs to no list.
        if (size < chunk_header_size || at + size > parent_end) {
            LOG_ERROR(service_ui, "Skin chunk at {} of size {} does not fit its parent; the list ends", at, size);
            return;
        }
        // The next chunk starts here whatever the case below reads, so an unknown or inapplicable
        // chunk is skipped whole.
        const std::uint64_t end = at + size;
        switch (type) {
        case chunk_name: {
            name.value = read_at<std::uint16_t>(at + 8);
            name.name = read_text(at + 12, read_at<std::uint16_t>(at + 10));
            break;
        }
        case chunk_filename: {
            const auto id = read_at<std::uint32_t>(at + 8);
            std::u16string text = read_text(at + 14, read_at<std::uint16_t>(at + 12));
            // The first name given for an id is kept; a later one with the same id is ignored.
            filenames.try_emplace(id, std::move(text));
            break;
        }
        case chunk_class:
            read_class(at, end);
            break;
        // The fields after the first text move with the text lengths. With k = 3 and m = 2 the
        // first text starts at 26, m is at 32, the second text at 34 and the last word at 38.
        case chunk_information: {
            info.value = read_at<std::uint32_t>(at + 16);
            const std::uint32_t k = read_at<std::uint16_t>(at + 24);
            info.first = read_text(at + 26, k);
            const std::uint32_t m = read_at<std::uint16_t>(at + 26 + 2 * k);
            info.second = read_text(at + 28 + 2 * k, m);
            info.last = read_at<std::uint16_t>(at + 28 + 2 * k + 2 * m);
            break;
        }
        case chunk_release_2_6: {
            // Holds from release 2.6 on: 2.8 passes by its minor number, 3.0 by its major, and 2.5
            // fails.
            const bool applies = platform_major == 2 ? platform_minor > 5 : platform_major > 1;
            if (applies) {
                // The children are bounded by this chunk's own end, not by that of the enclosing
                // list.
                read_chunk_list(at + 14, read_at<std::uint32_t>(at + 10), end, depth + 1);
            }
            break;
        }
        case chunk_language: {
            const auto restricted = read_at<std::uint16_t>(at + 8);
            const auto chunk_language = read_at<std::uint16_t>(at + 10);
            // A zero in either field makes the chunk apply to every language; otherwise it must
            // match the reader's language, unless that is skn_any_language.
            if (restricted == 0 || chunk_language == 0 || language == skn_any_language || language == chunk_language) {
                read_chunk_list(at + 16, read_at<std::uint32_t>(at + 12), end, depth + 1);
            }
            break;
        }
        case chunk_release: {
            const auto major = static_cast<std::int8_t>(read_at<std::uint8_t>(at + 8));
            const auto minor = static_cast<std::int8_t>(read_at<std::uint8_t>(at + 9));
            // The minor number counts only when the majors are equal. Platform 2.8 takes a 2.6
            // chunk, since 8 >= 6, but not a 3.0 chunk, since 2 > 3 fails.
            const bool applies = platform_major == major ? platform_minor >= minor : platform_major > major;
            if (applies) {
                read_chunk_list(at + 22, read_at<std::uint32_t>(at + 18), end, depth + 1);
            }
            break;
        }
        default:
            LOG_ERROR(service_ui, "Unhandled chunk type: {}", type);
            break;
        }
        at = end;
    }
}

// Definitions lie back to back from offset 13, so each one's size leads to the next. A definition
// too small for its header or reaching past the class ends the loop, as no later start can be
// found from it.
void skn_file::read_class(std::uint64_t at, std::uint64_t end) {
    const auto count = read_at<std::uint32_t>(at + 9);
    std::uint64_t def = at + 13;
    for (std::uint32_t i = 0; i < count; i++) {
        const auto size = read_at<std::uint32_t>(def);
        const auto type = read_at<std::uint16_t>(def + 4);
        if (size < chunk_header_size || def + size > end) {
            LOG_ERROR(service_ui, "Skin definition at {} of size {} does not fit its class; the class ends", def,
                size);
            return;
        }
        switch (type) {
        case chunk_bitmap:
            read_bitmap(def);
            break;
        case chunk_image_table:
            read_image_table(def);
            break;
        case chunk_colour_table:
            read_colour_table(def);
            break;
        case chunk_bitmap_animation:
            read_bitmap_animation(def);
            break;
        case chunk_effect_queue:
            // The queue gets its end because its parameter records carry sizes of their own, which
            // are checked against it.
            read_effect_queue(def, def + size);
            break;
        default:
            LOG_ERROR(service_ui, "Unknown class def chunk type: {}", type);
            break;
        }
        def += size;
    }
}

// The offsets count from the start of the attribute block, whose version word is at 6, so callers
// pass the block's start and not its first field.
skn_image_attributes skn_file::read_attributes(std::uint64_t at) {
    skn_image_attributes attrib;
    const auto version = read_at<std::uint16_t>(at + 6);
    // The low byte holds flags and the high byte the alignment: 0x0312 gives flags 0x12 and
    // alignment 3.
    const auto packed = read_at<std::uint16_t>(at + 8);
    attrib.flags = packed & 0xFF;
    attrib.alignment = static_cast<std::uint8_t>(packed >> 8);
    attrib.x = read_at<std::int16_t>(at + 10);
    attrib.y = read_at<std::int16_t>(at + 12);
    attrib.width = read_at<std::uint16_t>(at + 14);
    attrib.height = read_at<std::uint16_t>(at + 16);
    // From version 2 on, another 16 flag bits sit above the first eight: an extra word of 1 turns
    // flags 0x12 into 0x112.
    if (version >= 2) {
        attrib.flags |= static_cast<std::uint32_t>(read_at<std::uint16_t>(at + 18)) << 8;
    }
    return attrib;
}

void skn_file::read_bitmap(std::uint64_t at) {
    skn_bitmap_def def;
    def.id = read_id(at + 8);
    def.filename_id = read_at<std::uint32_t>(at + 16);
    def.bitmap_index = read_at<std::uint32_t>(at + 20);
    def.mask_index = read_at<std::uint32_t>(at + 24);
    def.attrib = read_attributes(at + 28);
    // A later definition with the same id replaces the earlier one. The key is computed as a value
    // of its own, so moving def in the same call does not disturb it.
    bitmaps.insert_or_assign(def.id.key(), std::move(def));
}

void skn_file::read_image_table(std::uint64_t at) {
    skn_image_table_def def;
    def.id = read_id(at + 8);
    // Only the low byte is the count; the other byte read is already the first entry's, as entries
    // start at 17.
    const std::uint32_t count = read_at<std::uint16_t>(at + 16) & 0xFF;
    def.entries.resize(count);
    for (std::uint32_t i = 0; i < count; i++) {
        def.entries[i].first = read_at<std::uint16_t>(at + 17 + 6 * i);
        def.entries[i].second = read_at<std::uint32_t>(at + 17 + 6 * i + 2);
    }
    // Entries take 6 bytes each, a 16-bit and a 32-bit value, so with 3 entries the attributes
    // start at 17 + 18 = 35.
    def.attrib = read_attributes(at + 17 + 6 * count);
    image_tables.insert_or_assign(def.id.key(), std::move(def));
}

void skn_file::read_colour_table(std::uint64_t at) {
    skn_colour_table_def def;
    def.id = read_id(at + 8);
    // The count is one byte, as in the image table, and colours of 8 bytes follow it at 17; with 3
    // colours the attributes start at 41.
    const std::uint32_t count = read_at<std::uint16_t>(at + 16) & 0xFF;
    def.colours.resize(count);
    for (std::uint32_t i = 0; i < count; i++) {
        def.colours[i] = read_at<std::uint64_t>(at + 17 + 8 * i);
    }
    def.attrib = read_attributes(at + 17 + 8 * count);
    colour_tables.insert_or_assign(def.id.key(), std::move(def));
}

void skn_file::read_bitmap_animation(std::uint64_t at) {
    skn_bitmap_animation_def def;
    def.id = read_id(at + 8);
    def.values[0] = read_at<std::uint16_t>(at + 16);
    def.values[1] = read_at<std::uint16_t>(at + 18);
    const std::uint32_t count = read_at<std::uint16_t>(at + 20) & 0xFF;
    def.frames.resize(count);
    for (std::uint32_t i = 0; i < count; i++) {
        // A frame is 14 bytes, an 8-byte id and three 16-bit values. Two frames start at 21 and
        // 35, and the attributes follow at 49.
        const std::uint64_t frame = at + 21 + 14 * i;
        def.frames[i].id = read_id(frame);
        for (std::uint32_t v = 0; v < 3; v++) {
            def.frames[i].values[v] = read_at<std::uint16_t>(frame + 8 + 2 * v);
        }
    }
    def.attrib = read_attributes(at + 21 + 14 * count);
    bitmap_animations.insert_or_assign(def.id.key(), std::move(def));
}

void skn_file::read_effect_queue(std::uint64_t at, std::uint64_t end) {
    skn_effect_queue_def queue;
    queue.id = read_id(at + 8);
    queue.ref_major = read_at<std::uint32_t>(at + 16);
    queue.ref_minor = read_at<std::uint32_t>(at + 20);
    for (std::uint32_t i = 0; i < 4; i++) {
        queue.layers[i] = read_at<std::uint8_t>(at + 24 + i);
    }
    const std::uint32_t count = read_at<std::uint16_t>(at + 32);
    // Both limits are checked before the reference test, so a reference with a bad mode or count
    // is dropped too.
    if (queue.layers[1] > max_layer_mode || queue.layers[3] > max_layer_mode || count > max_effects_in_valid_queue) {
        LOG_ERROR(service_ui, "Corrupted effect queue chunk!");
        return;
    }
    if (count > max_effects) {
        LOG_ERROR(service_ui, "Effect count exceed maximum {} (vs 32), skipping this effect.", count);
        return;
    }
    // A reference is stored without effects, even when its count is not 0.
    if (queue.is_reference()) {
        effect_queues.push_back(std::move(queue));
        return;
    }
    // Sized up front, so the vector holds count effects even if the loop ends early; those not
    // reached keep their default values.
    queue.effects.resize(count);
    std::uint64_t o = at + 34;
    for (skn_effect &effect : queue.effects) {
        effect.uid = read_at<std::uint32_t>(o + 8);
        for (std::uint32_t i = 0; i < 6; i++) {
            effect.layers[i] = read_at<std::uint8_t>(o + 12 + i);
        }
        if (effect.layers[1] > max_layer_mode || effect.layers[2] > max_layer_mode ||
            effect.layers[4] > max_layer_mode) {
            LOG_ERROR(service_ui, "Invalid effect input/output mode!");
            break;
        }
        const std::uint32_t parameter_count = read_at<std::uint16_t>(o + 18);
        if (parameter_count > max_parameters) {
            LOG_ERROR(service_ui, "Parameters count exceed maximum: {} (vs 64), skip this effect queue",
                parameter_count);
            break;
        }
        // Passes the effect's fixed 20-byte head, to the first parameter record.
        o += 20;
        effect.parameters.resize(parameter_count);
        // The break below leaves only the parameter loop; this flag carries the stop to the effect
        // loop, since the next effect's start is then unknown.
        bool broken = false;
        for (skn_effect_parameter &parameter : effect.parameters) {
            const std::uint32_t size = read_at<std::uint16_t>(o);
            // A size below the record's head would wrap its data length to nearly 64 KiB, and a
            // record past the queue's chunk belongs to another chunk.
            if (size < parameter_head_size || o + size > end) {
                LOG_ERROR(service_ui, "Effect parameter at {} of size {} does not fit its queue; the effects end", o,
                    size);
                broken = true;
                break;
            }
            parameter.type = read_at<std::uint8_t>(o + 3);
            // The record's size includes its head: a size of 12 leaves 8 bytes of data.
            parameter.data.assign(size - parameter_head_size, '\0');
            stream.seek(static_cast<std::int64_t>(o + parameter_head_size), common::seek_where::beg);
            stream.read(parameter.data.data(), parameter.data.size());
            o += size;
        }
        if (broken) {
            break;
        }
        // One byte separates effects. An effect at 34 with a single 12-byte parameter has it at
        // 54, ends at 66, and the next effect starts at 67.
        o += 1;
    }
    effect_queues.push_back(std::move(queue));
}

} // namespace ulmaro::epoc
