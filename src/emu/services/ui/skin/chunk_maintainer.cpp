/*
 * Divides the skin chunk into areas of whole blocks and fills them with records that hold offsets
 * instead of pointers. An import first stores the file names, then turns each bitmap, table and
 * effect queue into its record and passes that to update_definition, which finds or appends the
 * item and has update_data place the bytes. The names have to come first because the other records
 * hold their offsets. Appending moves an area's used size forward, and publish then copies the
 * change to the header. Scalable graphics take a separate path with a fixed number of slots that
 * are reused when full.
 */
#include "services/ui/skin/chunk_maintainer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/log.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::epoc {

namespace {

// One line of the layout; the count is in units of the block size given to the constructor, and
// the whole plan takes 94 blocks.
struct area_plan {
    std::int32_t type;
    std::int64_t blocks;
};

// The areas in the order they are added, with their blocks of 4096 bytes.
constexpr area_plan area_plans[] = {
    {area_item_hash, 2},
    {area_item_definitions, 25},
    {area_data, 55},
    {area_scalable_gfx, 6},
    {area_file_names, 6},
};

// Passed as a capacity, this tells update_definition to take the capacity from the first word of
// the item's old data. That suits effect queues, whose first word is their total size.
constexpr std::uint32_t keep_capacity_of_old_data = 0xFFFFFFFF;
constexpr std::uint32_t parameter_padding = 0xE9;
// Data of a parameter of this type ends in a file id, which build_effect_queue replaces by a name
// offset.
constexpr std::uint8_t file_parameter_type = 2;

// Appends the value's bytes as they lie in memory, so T has to be a plain type whose layout is
// exactly what the guest reads.
template <typename T>
void append_bytes(std::string &out, const T &value) {
    const auto *p = reinterpret_cast<const char *>(&value);
    out.append(p, sizeof(T));
}

std::string bytes_of(std::initializer_list<std::uint8_t> list) {
    return std::string(list.begin(), list.end());
}

} // namespace

// Offsets and sizes in the header are 32-bit words, hence the cap on the chunk size. A block size
// of 0 gives no blocks at all, so each add_area below fails and the maintainer stays without
// areas.
akn_skin_chunk_maintainer::akn_skin_chunk_maintainer(base_source base, std::uint64_t chunk_size,
    std::uint64_t block_size, std::uint32_t flags, clock_source clock)
    : base(std::move(base))
    , chunk_size(std::min<std::uint64_t>(chunk_size, std::numeric_limits<std::uint32_t>::max()))
    , block_size(block_size)
    , flags(flags)
    , clock(std::move(clock)) {
    total_blocks = block_size ? this->chunk_size / block_size : 0;
    // An area that does not fit is left out and the loop goes on. With 40 blocks, the hash and the
    // definitions take 27, the data area's 55 are refused, and the graphics and file names still
    // fit, ending at 39. This is why the other methods check for a missing area.
    for (const area_plan &plan : area_plans) {
        add_area(plan.type, plan.blocks);
    }
    // Filling with 0xFF makes each bucket read as -1, the end of a chain; zeros would point every
    // bucket at record 0.
    if (area *hash = find_area(area_item_hash)) {
        std::uint8_t *at = get_area_base(area_item_hash);
        if (at) {
            std::memset(at, 0xFF, hash->size);
        }
    }
}

// Area types are multiples of 3, as each area owns three header words. The pointer leads into the
// areas vector, so it must not be kept across add_area, which may move the elements.
akn_skin_chunk_maintainer::area *akn_skin_chunk_maintainer::find_area(std::int32_t type) {
    if (type % 3 != 0) {
        return nullptr;
    }
    for (area &a : areas) {
        if (a.type == type) {
            return &a;
        }
    }
    return nullptr;
}

// Type T lands at byte 4 * T: the file names area, type 6, fills bytes 24 to 35. An area whose
// three words would pass the fifteenth is kept on the host but not shown in the header.
void akn_skin_chunk_maintainer::publish(const area &a) {
    std::uint8_t *chunk = base();
    if (!chunk || chunk_size < akn_skin_header_size || a.type < 0 ||
        static_cast<std::uint32_t>(a.type) + 2 >= akn_skin_header_words) {
        return;
    }
    const std::uint32_t words[3] = {a.offset, a.size, a.used};
    std::memcpy(chunk + 4 * a.type, words, sizeof(words));
}

void akn_skin_chunk_maintainer::publish_header() {
    for (const area &a : areas) {
        publish(a);
    }
}

// Reserves the next free blocks for a new area; a type that exists already is refused. A count of
// zero or less still takes one block, so that no two areas share a start, but the area's size is
// then 0.
bool akn_skin_chunk_maintainer::add_area(std::int32_t type, std::int64_t blocks) {
    if (type % 3 != 0 || type < 0 || find_area(type)) {
        return false;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(blocks, 1));
    if (used_blocks + n > total_blocks) {
        return false;
    }
    area made;
    made.type = type;
    made.first_block = used_blocks;
    made.block_count = blocks;
    made.offset = static_cast<std::uint32_t>(used_blocks * block_size);
    made.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(blocks, 0)) * block_size);
    areas.push_back(made);
    // The header lies at the start of the first area.
    area &first = areas.front();
    // The first area gives up 60 bytes to the header: two blocks of 4096 leave it 8132 bytes from
    // offset 60. The result is the same on each later call, since it is worked out from the block
    // count.
    first.offset = akn_skin_header_size;
    first.size = static_cast<std::uint32_t>(
        std::max<std::int64_t>(std::max<std::int64_t>(first.block_count, 0) * static_cast<std::int64_t>(block_size) -
                                   akn_skin_header_size,
            0));
    publish(first);
    publish(areas.back());
    used_blocks += n;
    return true;
}

// The pointer comes from a fresh call of base, so fetch it again rather than keep it if the
// chunk's host mapping can change.
std::uint8_t *akn_skin_chunk_maintainer::get_area_base(std::int32_t type, std::uint32_t *offset) {
    area *a = find_area(type);
    std::uint8_t *chunk = base();
    if (!a || !chunk) {
        return nullptr;
    }
    if (offset) {
        *offset = a->offset;
    }
    return chunk + a->offset;
}

std::int64_t akn_skin_chunk_maintainer::get_area_size(std::int32_t type, bool whole) {
    const area *a = find_area(type);
    if (!a) {
        return -1;
    }
    return whole ? a->block_count * static_cast<std::int64_t>(block_size) : a->size;
}

std::int64_t akn_skin_chunk_maintainer::get_area_current_size(std::int32_t type) {
    const area *a = find_area(type);
    return a ? a->used : -1;
}

bool akn_skin_chunk_maintainer::set_area_current_size(std::int32_t type, std::uint32_t size) {
    area *a = find_area(type);
    if (!a) {
        return false;
    }
    // Capping at the area's size keeps the rule that used never exceeds size, which the record
    // walks and the append checks rely on.
    a->used = std::min(size, a->size);
    publish(*a);
    return true;
}

bool akn_skin_chunk_maintainer::write_area(area &a, std::uint64_t offset, const void *source, std::uint64_t size) {
    std::uint8_t *chunk = base();
    // The offset is tested first so that the subtraction cannot wrap. The last test compares the
    // area itself with this chunk, as the area list can also come from do_state.
    if (!chunk || offset > a.size || size > a.size - offset ||
        static_cast<std::uint64_t>(a.offset) + a.size > chunk_size) {
        return false;
    }
    // A zero size may come with a null source, which memcpy must not be given.
    if (size) {
        std::memcpy(chunk + a.offset + offset, source, size);
    }
    return true;
}

// Same bounds as write_area; on failure the destination is left untouched, so callers set a
// default beforehand.
bool akn_skin_chunk_maintainer::read_area(area &a, std::uint64_t offset, void *dest, std::uint64_t size) {
    const std::uint8_t *chunk = base();
    if (!chunk || offset > a.size || size > a.size - offset ||
        static_cast<std::uint64_t>(a.offset) + a.size > chunk_size) {
        return false;
    }
    std::memcpy(dest, chunk + a.offset + offset, size);
    return true;
}

// The sum is formed unsigned, where overflow wraps, and then read as signed. Major 0x10005A26 and
// minor 0x1180 add up to 0x10006BA6, which gives bucket 38.
std::uint32_t akn_skin_chunk_maintainer::bucket_of(const skn_item_id &id) const {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(id.major) + static_cast<std::uint32_t>(id.minor));
    // A negative sum takes the bucket its remainder counts back from the end, so that no id
    // indexes before the hash area.
    std::int32_t bucket = sum % static_cast<std::int32_t>(akn_skin_hash_buckets);
    // A sum of -130 leaves the remainder -2 and so takes bucket 126.
    if (bucket < 0) {
        bucket += akn_skin_hash_buckets;
    }
    return static_cast<std::uint32_t>(bucket);
}

bool akn_skin_chunk_maintainer::read_item(std::int32_t index, akn_skin_item_record &record) {
    area *items = find_area(area_item_definitions);
    const std::uint32_t size = item_record_size();
    // The index may come from the chunk, so it is checked against the used size; widening it to 64
    // bits keeps the product from wrapping.
    if (!items || index < 0 || (static_cast<std::uint64_t>(index) + 1) * size > items->used) {
        return false;
    }
    // Records of 20 bytes have no next word, so the read below leaves this value in place.
    record.next = -1;
    return read_area(*items, static_cast<std::uint64_t>(index) * size, &record, size);
}

// Returns the record's position in the definitions area, not a byte offset, or -1. Hashed mode
// follows one bucket's chain, newest record first; the other mode compares the records in the
// order they were added.
std::int32_t akn_skin_chunk_maintainer::get_item_definition_index(const skn_item_id &id) {
    area *items = find_area(area_item_definitions);
    if (!items) {
        return -1;
    }
    const std::uint32_t size = item_record_size();
    const std::uint32_t count = items->used / size;
    akn_skin_item_record record{};
    if (flags & akn_skin_flag_hashed) {
        area *hash = find_area(area_item_hash);
        std::int32_t index = -1;
        if (!hash || !read_area(*hash, 4 * bucket_of(id), &index, 4)) {
            return -1;
        }
        // The chain lies in guest-writable memory: a walk longer than the records is a loop.
        for (std::uint32_t steps = 0; index >= 0 && steps <= count; steps++) {
            if (!read_item(index, record)) {
                return -1;
            }
            if (record.major == id.major && record.minor == id.minor) {
                return index;
            }
            index = record.next;
        }
        return -1;
    }
    // The records lie inside the area (its used size never passes its size): one fetch of the
    // base serves the whole walk.
    const std::uint8_t *chunk = base();
    if (!chunk || static_cast<std::uint64_t>(items->offset) + items->size > chunk_size) {
        return -1;
    }
    const std::uint8_t *at = chunk + items->offset;
    for (std::uint32_t i = 0; i < count; i++, at += size) {
        std::int32_t held[2];
        // The id is the first two words of a record in both record sizes, so the walk need not
        // copy the rest.
        std::memcpy(held, at, sizeof(held));
        if (held[0] == id.major && held[1] == id.minor) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// Reuses the old place if its capacity is enough, otherwise appends at the used size. An abandoned
// place is not reclaimed. With a null source the space is only claimed, and the caller has to
// write it, as import_table does.
std::optional<std::uint32_t> akn_skin_chunk_maintainer::update_data(const void *source,
    std::optional<std::uint32_t> old_place, std::uint32_t length, std::uint32_t capacity) {
    area *data = find_area(area_data);
    if (!data) {
        return std::nullopt;
    }
    if (old_place && capacity >= length) {
        // The old place comes from a record in the chunk; one that leaves the area is not used.
        if (!source || !length) {
            if (static_cast<std::uint64_t>(*old_place) + length <= data->size) {
                return old_place;
            }
        } else if (write_area(*data, *old_place, source, length)) {
            return old_place;
        }
    }
    const std::uint32_t at = data->used;
    if (static_cast<std::uint64_t>(at) + length > data->size) {
        return std::nullopt;
    }
    if (source) {
        write_area(*data, at, source, length);
    }
    data->used = at + length;
    publish(*data);
    return at;
}

// Looks the item up and either appends a record or rewrites the one it has. Data of the same type
// may stay at its old place; a change of type makes the data move to a new one.
bool akn_skin_chunk_maintainer::update_definition(const skn_item_id &id, std::int32_t type, const void *data,
    std::uint32_t length, std::uint32_t capacity) {
    area *items = find_area(area_item_definitions);
    if (!items) {
        return false;
    }
    const std::uint32_t size = item_record_size();
    const std::int32_t index = get_item_definition_index(id);
    akn_skin_item_record record{};
    if (index < 0) {
        // Room for the record is checked before the data is placed; the other way round, a full
        // definitions area would still use up data space.
        if (static_cast<std::uint64_t>(items->used) + size > items->size) {
            LOG_WARN(service_ui, "Skin item 0x{:X}/0x{:X} does not fit the item definitions; refused",
                static_cast<std::uint32_t>(id.major), static_cast<std::uint32_t>(id.minor));
            return false;
        }
        const std::optional<std::uint32_t> placed = update_data(data, std::nullopt, length, capacity);
        if (!placed) {
            LOG_WARN(service_ui, "Data of skin item 0x{:X}/0x{:X} ({} bytes) does not fit the data area; refused",
                static_cast<std::uint32_t>(id.major), static_cast<std::uint32_t>(id.minor), length);
            return false;
        }
        const std::uint32_t new_index = items->used / size;
        record = {id.major, id.minor, type, akn_skin_location_data_area, *placed, -1};
        if (flags & akn_skin_flag_hashed) {
            area *hash = find_area(area_item_hash);
            const std::uint32_t bucket = bucket_of(id);
            // The new record goes to the front of its chain: it takes the bucket's old head as its
            // next, and the bucket then points to it. The head must be read before it is
            // overwritten, or the older records of the bucket would be lost.
            if (hash) {
                read_area(*hash, 4 * bucket, &record.next, 4);
                const auto head = static_cast<std::int32_t>(new_index);
                write_area(*hash, 4 * bucket, &head, 4);
            }
        }
        write_area(*items, items->used, &record, size);
        items->used += size;
        publish(*items);
        return true;
    }
    read_item(index, record);
    std::optional<std::uint32_t> old_place;
    if (record.type == type && record.location == akn_skin_location_data_area) {
        old_place = record.data_offset;
        // The first word of the old data serves as its capacity. A queue of 200 bytes replaced by
        // one of 120 stays in place, but its first word is then 120, so a later one of 150 bytes
        // is appended elsewhere.
        if (capacity == keep_capacity_of_old_data) {
            area *data_area = find_area(area_data);
            if (!data_area || !read_area(*data_area, record.data_offset, &capacity, 4)) {
                old_place.reset();
                capacity = 0;
            }
        }
    } else {
        capacity = 0;
    }
    const std::optional<std::uint32_t> placed = update_data(data, old_place, length, capacity);
    if (!placed) {
        LOG_WARN(service_ui, "Data of skin item 0x{:X}/0x{:X} ({} bytes) does not fit the data area; refused",
            static_cast<std::uint32_t>(id.major), static_cast<std::uint32_t>(id.minor), length);
        return false;
    }
    record.major = id.major;
    record.minor = id.minor;
    record.type = type;
    record.location = akn_skin_location_data_area;
    record.data_offset = *placed;
    // In hashed mode the record keeps its place in the chain: only the first 20 bytes change.
    write_area(*items, static_cast<std::uint64_t>(index) * size, &record, 20);
    return true;
}

// An entry is the id followed by the folder and the name as one path. A known id has its entry
// overwritten, so offsets handed out earlier stay valid.
bool akn_skin_chunk_maintainer::update_filename(std::uint32_t id, const std::u16string &name,
    const std::u16string &folder) {
    area *names = find_area(area_file_names);
    if (!names) {
        return false;
    }
    // The limit is 510 units, the 1024 bytes of an entry less the id. A refusal returns true so
    // that an import goes on with its other names.
    if (folder.size() + name.size() > akn_skin_filename_max_units) {
        LOG_WARN(service_ui, "Skin file name of id 0x{:X} is longer than {} units; refused", id,
            akn_skin_filename_max_units);
        return true;
    }
    const std::uint32_t count = names->used / akn_skin_filename_entry_size;
    // Starts as the slot after the last entry and stays there unless the id is found. Six blocks
    // of 4096 bytes hold 24 entries.
    std::uint32_t slot = count;
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t held = 0;
        if (read_area(*names, static_cast<std::uint64_t>(i) * akn_skin_filename_entry_size, &held, 4) && held == id) {
            slot = i;
            break;
        }
    }
    const std::uint64_t at = static_cast<std::uint64_t>(slot) * akn_skin_filename_entry_size;
    if (at + akn_skin_filename_entry_size > names->size) {
        LOG_WARN(service_ui, "Skin file name of id 0x{:X} does not fit the file names area; refused", id);
        return true;
    }
    // Zeroing the whole entry keeps the tail of a longer old path from showing behind a shorter
    // new one.
    std::uint8_t entry[akn_skin_filename_entry_size] = {};
    std::memcpy(entry, &id, 4);
    std::memcpy(entry + 4, folder.data(), folder.size() * 2);
    std::memcpy(entry + 4 + folder.size() * 2, name.data(), name.size() * 2);
    write_area(*names, at, entry, sizeof(entry));
    if (slot == count) {
        names->used += akn_skin_filename_entry_size;
        publish(*names);
    }
    return true;
}

// The offset points past the id to the path itself: 2052 for the third entry. It counts from the
// start of the file names area, not of the chunk.
std::int32_t akn_skin_chunk_maintainer::get_filename_offset(std::uint32_t id) {
    area *names = find_area(area_file_names);
    if (!names) {
        return -1;
    }
    const std::uint32_t count = names->used / akn_skin_filename_entry_size;
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t held = 0;
        if (read_area(*names, static_cast<std::uint64_t>(i) * akn_skin_filename_entry_size, &held, 4) && held == id) {
            return static_cast<std::int32_t>(i * akn_skin_filename_entry_size + 4);
        }
    }
    return -1;
}

// Places the entry array first and then stores a table record that points to it, so the record is
// not written unless the array has a place.
bool akn_skin_chunk_maintainer::import_table(const skn_item_id &id, std::int32_t type, std::uint32_t count,
    const std::function<void(std::uint8_t *entries)> &fill, const skn_image_attributes &attrib) {
    std::uint64_t entries = count;
    std::optional<std::uint32_t> old_place;
    std::uint64_t capacity = 0;
    akn_skin_item_record record{};
    const std::int32_t index = get_item_definition_index(id);
    area *data = find_area(area_data);
    if (index >= 0 && read_item(index, record) && record.location == akn_skin_location_data_area && data) {
        akn_skin_table_record old{};
        if (read_area(*data, record.data_offset, &old, sizeof(old))) {
            // A table does not shrink. With 10 old entries and 4 new ones it keeps its place and
            // count of 10: the first 4 are replaced and the other 6 remain. With 12 new ones the
            // 96 bytes exceed the old 80 and a new array is appended.
            entries = std::max<std::uint64_t>(old.count, count);
            if (old.location == akn_skin_location_data_area) {
                old_place = old.entries_offset;
                capacity = static_cast<std::uint64_t>(old.count) * 8;
            }
        }
    }
    const std::uint64_t length = entries * 8;
    std::optional<std::uint32_t> placed;
    // Counts read from the chunk can make the length exceed 32 bits; such a table is refused here
    // rather than cut down by the cast.
    if (length <= std::numeric_limits<std::uint32_t>::max()) {
        placed = update_data(nullptr, old_place, static_cast<std::uint32_t>(length),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, std::numeric_limits<std::uint32_t>::max())));
    }
    if (!placed) {
        LOG_WARN(service_ui, "Table of skin item 0x{:X}/0x{:X} ({} entries) does not fit the data area; refused",
            static_cast<std::uint32_t>(id.major), static_cast<std::uint32_t>(id.minor), entries);
        return false;
    }
    // The callback gets a zeroed host buffer of exactly count * 8 bytes and must stay within it;
    // the bounds-checked write then copies it to the chunk.
    std::string fresh(static_cast<std::size_t>(count) * 8, '\0');
    fill(reinterpret_cast<std::uint8_t *>(fresh.data()));
    write_area(*data, *placed, fresh.data(), fresh.size());
    const akn_skin_table_record made = {static_cast<std::uint32_t>(entries), akn_skin_location_data_area, *placed,
        attrib.flags, attrib.alignment, attrib.x, attrib.y, attrib.width, attrib.height};
    return update_definition(id, type, &made, sizeof(made), sizeof(made));
}

// Builds the queue as one block of bytes: a header, then each effect's header followed by its
// parameters. A reference to another queue is the 32-byte header alone. File names must be stored
// beforehand, as their offsets are written into the block.
std::string akn_skin_chunk_maintainer::build_effect_queue(const skn_effect_queue_def &queue) {
    std::string out;
    akn_skin_effect_queue_header header{};
    if (queue.is_reference()) {
        header.total_size = sizeof(header);
        header.ref_major = static_cast<std::int32_t>(queue.ref_major);
        header.ref_minor = static_cast<std::int32_t>(queue.ref_minor);
        append_bytes(out, header);
        return out;
    }
    for (std::uint32_t i = 0; i < 4; i++) {
        header.layers[i] = queue.layers[i];
    }
    header.effect_count = static_cast<std::uint32_t>(queue.effects.size());
    append_bytes(out, header);
    for (const skn_effect &effect : queue.effects) {
        akn_skin_effect_header head{};
        head.uid = effect.uid;
        for (std::uint32_t i = 0; i < 6; i++) {
            head.layers[i] = effect.layers[i];
        }
        head.parameter_count = static_cast<std::uint32_t>(effect.parameters.size());
        std::string parameters;
        for (const skn_effect_parameter &parameter : effect.parameters) {
            std::string data = parameter.data;
            // The id in the last four bytes is raised by the current filename_id_base, like the
            // ids import stores, and replaced by the path's offset, or by -1 if no such name is
            // stored.
            if (parameter.type == file_parameter_type && data.size() >= 4) {
                std::uint32_t file_id = 0;
                std::memcpy(&file_id, data.data() + data.size() - 4, 4);
                const std::int32_t offset = get_filename_offset(file_id + filename_id_base);
                std::memcpy(data.data() + data.size() - 4, &offset, 4);
            }
            // Data is padded to whole words, and the size word counts its own 8-byte prefix too.
            // Five bytes of data are padded to 8, so the size is 16 and three padding bytes
            // follow.
            const std::uint32_t padded = static_cast<std::uint32_t>((data.size() + 3) & ~std::size_t{3});
            append_bytes(parameters, static_cast<std::uint32_t>(8 + padded));
            append_bytes(parameters, static_cast<std::uint32_t>(parameter.type));
            parameters += data;
            parameters.append(padded - data.size(), static_cast<char>(parameter_padding));
        }
        head.size = static_cast<std::uint32_t>(sizeof(head) + parameters.size());
        append_bytes(out, head);
        out += parameters;
    }
    const auto total = static_cast<std::uint32_t>(out.size());
    // The total is known only now; it goes over the first word of the header, total_size.
    std::memcpy(out.data(), &total, 4);
    return out;
}

// Returns false without the file names area. Single items that do not fit are skipped with a
// warning, and the import still returns true.
bool akn_skin_chunk_maintainer::import(const skn_file &skin, const std::u16string &resource_folder) {
    if (!find_area(area_file_names)) {
        return false;
    }
    std::optional<std::uint32_t> largest;
    // Skins number their files independently, so each id is raised by the base to keep it apart
    // from those of earlier imports.
    for (const auto &[id, name] : skin.filenames) {
        if (!update_filename(id + filename_id_base, name, resource_folder)) {
            return false;
        }
        largest = std::max(largest.value_or(0), id);
    }
    for (const auto &[key, bitmap] : skin.bitmaps) {
        const std::int32_t file = get_filename_offset(bitmap.filename_id + filename_id_base);
        const skn_image_attributes &a = bitmap.attrib;
        if (bitmap.mask_index == skn_no_mask) {
            const akn_skin_bitmap_record made = {akn_skin_location_data_area, file, bitmap.bitmap_index, a.flags,
                a.alignment, a.x, a.y, a.width, a.height};
            update_definition(bitmap.id, item_bitmap, &made, sizeof(made), sizeof(made));
        } else {
            const akn_skin_masked_bitmap_record made = {akn_skin_location_data_area, file, bitmap.bitmap_index,
                bitmap.mask_index, a.flags, a.alignment, a.x, a.y, a.width, a.height};
            update_definition(bitmap.id, item_masked_bitmap, &made, sizeof(made), sizeof(made));
        }
    }
    // Plain references rather than structured bindings: older compilers cannot capture those.
    for (const auto &image_entry : skin.image_tables) {
        const auto &table = image_entry.second;
        import_table(table.id, item_image_table, static_cast<std::uint32_t>(table.entries.size()),
            [&table](std::uint8_t *entries) {
                for (const skn_image_table_entry &entry : table.entries) {
                    // The 16-bit value is sign-extended to a whole word: 0xFFFF is stored as -1,
                    // not 65535.
                    const std::int32_t first = static_cast<std::int16_t>(entry.first);
                    std::memcpy(entries, &first, 4);
                    std::memcpy(entries + 4, &entry.second, 4);
                    entries += 8;
                }
            },
            table.attrib);
    }
    for (const auto &colour_entry : skin.colour_tables) {
        const auto &table = colour_entry.second;
        import_table(table.id, item_colour_table, static_cast<std::uint32_t>(table.colours.size()),
            [&table](std::uint8_t *entries) {
                if (!table.colours.empty()) {
                    std::memcpy(entries, table.colours.data(), table.colours.size() * 8);
                }
            },
            table.attrib);
    }
    for (const skn_effect_queue_def &queue : skin.effect_queues) {
        const std::string made = build_effect_queue(queue);
        update_definition(queue.id, item_effect_queue, made.data(), static_cast<std::uint32_t>(made.size()),
            keep_capacity_of_old_data);
    }
    // Raised last, because all lookups above need the base the names were stored with. If the
    // first skin's largest id is 4, the base becomes 5 and the next skin's file 0 is stored as 5.
    if (largest) {
        filename_id_base += *largest + 1;
    }
    publish_header();
    return true;
}

bool akn_skin_chunk_maintainer::store_scalable_gfx(const skn_item_id &id, const std::uint32_t layout[3],
    std::uint32_t bitmap_handle, std::uint32_t mask_handle, akn_skin_gfx_handles &displaced) {
    // Cleared first, so that a failure or a new slot hands the caller no handles to release.
    displaced = {};
    const akn_skin_scalable_gfx_record made = {id.major, id.minor, bitmap_handle, mask_handle, layout[0], 0,
        clock ? clock() : 0, layout[1], layout[2]};
    area *gfx = find_area(area_scalable_gfx);
    if (!gfx) {
        return false;
    }
    // Done before the slot is chosen, so the header is restored even if nothing gets stored.
    publish_header();
    constexpr std::uint32_t size = sizeof(akn_skin_scalable_gfx_record);
    // The slot is chosen from the records as stored, never as read back from the chunk, which
    // the guest can write: what a slot held is what the caller lets go.
    std::optional<std::size_t> slot;
    std::optional<std::size_t> earliest;
    for (std::size_t i = 0; i < stored_gfx.size(); i++) {
        const akn_skin_scalable_gfx_record &held = stored_gfx[i];
        if (held.major == id.major && held.minor == id.minor && held.layout0 == layout[0] &&
            held.layout1 == layout[1] && held.layout2 == layout[2]) {
            slot = i;
            break;
        }
        // On equal times the lower slot wins. Without a clock all times are 0, so a full area then
        // replaces slot 0 each time.
        if (!earliest || held.store_time < stored_gfx[*earliest].store_time) {
            earliest = i;
        }
    }
    // With 40-byte records, six blocks of 4096 bytes give 614 slots. The host copy grows only
    // after the write succeeds, so both keep the same slot numbers.
    if (!slot && stored_gfx.size() < gfx->size / size) {
        if (!write_area(*gfx, static_cast<std::uint64_t>(stored_gfx.size()) * size, &made, size)) {
            return false;
        }
        stored_gfx.push_back(made);
        gfx->used = static_cast<std::uint32_t>(stored_gfx.size() * size);
        publish(*gfx);
        return true;
    }
    if (!slot) {
        slot = earliest;
    }
    if (!slot || !write_area(*gfx, static_cast<std::uint64_t>(*slot) * size, &made, size)) {
        return false;
    }
    // The old handles must be taken before the host record is replaced, as nothing else here
    // remembers them. They are handed back even if they equal the new ones.
    displaced = {stored_gfx[*slot].bitmap_handle, stored_gfx[*slot].mask_handle};
    stored_gfx[*slot] = made;
    return true;
}

// Stores the background's name under its fixed id and an effect queue that refers to it. The name
// is stored without filename_id_base, but build_effect_queue adds the base when it looks the file
// up, so this has to run while the base is still 0, before an import raises it.
bool akn_skin_chunk_maintainer::add_default_background(const std::u16string &name, const std::u16string &folder) {
    if (!update_filename(akn_skin_default_background_file_id, name, folder)) {
        return false;
    }
    skn_effect_queue_def queue;
    queue.id = {0x10005A26, 0x1180};
    const std::uint8_t queue_layers[4] = {0, 2, 0, 2};
    std::memcpy(queue.layers, queue_layers, 4);
    skn_effect first;
    first.uid = 0x101F8748;
    const std::uint8_t first_layers[6] = {1, 0, 1, 0, 1, 8};
    std::memcpy(first.layers, first_layers, 6);
    first.parameters.push_back(
        {2, bytes_of({0x01, 0x00, 0x66, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0xF0, 0xDE, 0xC0})});
    first.parameters.push_back({0, bytes_of({0x01, 0x00, 0x67, 0x00, 0x01, 0x00, 0x00, 0x00})});
    skn_effect second;
    second.uid = 0x10204ADD;
    const std::uint8_t second_layers[6] = {1, 8, 1, 8, 2, 2};
    std::memcpy(second.layers, second_layers, 6);
    second.parameters.push_back({0, bytes_of({0x01, 0x00, 0x6D, 0x00, 0x01, 0x00, 0x00, 0x00})});
    queue.effects = {first, second};
    const std::string made = build_effect_queue(queue);
    // A repeated call finds the same item and reuses its place, since the queue's size does not
    // change.
    update_definition(queue.id, item_effect_queue, made.data(), static_cast<std::uint32_t>(made.size()),
        keep_capacity_of_old_data);
    return true;
}

// The order of the values is the layout of the saved state and must stay the same for states to
// load. The chunk's bytes are not included, nor are its size and the block size, which the
// constructor sets. The id base is needed so that later imports do not reuse ids.
void akn_skin_chunk_maintainer::do_state(kernel::state_archive &archive) {
    archive.raw(used_blocks);
    archive.raw(total_blocks);
    archive.value(areas);
    archive.raw(filename_id_base);
    archive.raw(flags);
    archive.value(stored_gfx);
}

} // namespace ulmaro::epoc
