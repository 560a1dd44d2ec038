// The skin file reader over files a Python writer makes from the format's layout, and the skin
// chunk maintainer: its header, the fixture skin laid out byte for byte as an independent model
// of the layout gives it in both record layouts, re-imports, refusals of what does not fit, the
// scalable graphics cache, and a guest scribbling over the chunk between stores.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/stream.h"
#include "kernel/kernel_obj.h"
#include "services/ui/skin/chunk_maintainer.h"
#include "services/ui/skin/skn.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

// The five built-in areas end at 360448 + 24576 = 385024, so 8192 of these 393216 bytes stay free.
// The add_area checks depend on that remainder.
constexpr std::size_t chunk_size = 0x60000;
const std::u16string fixture_folder = u"Z:\\resource\\skins\\101f84b9\\";

// A file that cannot be opened gives an empty string, not an error, so callers check the size or
// emptiness themselves. Binary mode keeps the bytes exact for comparison against the chunk.
std::string file_bytes(const std::string &name) {
    std::ifstream in(std::filesystem::path(ULMARO_TEST_SKIN_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parsing happens in the skn_file constructor. The stream here, and the bytes in parse_file, are
// gone before a test looks at the result, so the tests rely on skn_file owning what it holds.
epoc::skn_file parse(const std::string &bytes, std::uint16_t platform = epoc::skn_platform_2_8,
    std::int32_t language = epoc::skn_any_language) {
    common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return epoc::skn_file(stream, platform, language);
}

epoc::skn_file parse_file(const std::string &name, std::uint16_t platform = epoc::skn_platform_2_8,
    std::int32_t language = epoc::skn_any_language) {
    const std::string bytes = file_bytes(name + ".skn");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A missing file is reported here by name and then parsed as empty
    // input.
    EXPECT_FALSE(bytes.empty()) << name;
    return parse(bytes, platform, language);
}

std::uint64_t key(std::int32_t major, std::int32_t minor) {
    return epoc::skn_item_id{major, minor}.key();
}

TEST(skn_file, a_master_chunk_of_another_type_yields_nothing) {
    // The capture has to exist before the parse, since the messages are logged while the skn_file
    // is being constructed.
    test::captured_log log;
    const epoc::skn_file skin = parse_file("master_type_1");
    EXPECT_EQ(log.count("Master chunk of file corrupted!"), 1);
    EXPECT_EQ(log.count("Reading master chunk failed!"), 1);
    EXPECT_TRUE(skin.filenames.empty());
    EXPECT_TRUE(skin.bitmaps.empty());
}

// The two maps treat a repeated id in opposite ways: a later file name leaves the entry alone,
// while a later bitmap overwrites it, so index 20 is what remains under (1, 2).
TEST(skn_file, the_first_file_name_and_the_last_bitmap_of_an_id_win) {
    const epoc::skn_file skin = parse_file("duplicates");
    ASSERT_EQ(skin.filenames.count(1), 1u);
    EXPECT_EQ(skin.filenames.at(1), u"first.mbm");
    ASSERT_EQ(skin.bitmaps.size(), 1u);
    EXPECT_EQ(skin.bitmaps.at(key(1, 2)).bitmap_index, 20u);
}

// A release condition is met by the same or a later release, with the major number compared first.
// Release 3.0 is 0x003, numerically below 0x802 (2.8), yet it accepts both chunks, so comparing
// the raw words would fail that row. 0x702 (2.7) passes only the 2.6 chunk, and 0x502 (2.5) passes
// neither.
TEST(skn_file, conditions_follow_language_and_release) {
    struct row {
        const char *file;
        std::uint16_t platform;
        std::int32_t language;
        bool first;
        bool second;
    };
    const row rows[] = {
        // A restricted chunk for language 2 (id 1) and an unrestricted one (id 2).
        {"language", 0x802, 100, true, true},
        {"language", 0x802, 2, true, true},
        {"language", 0x802, 1, false, true},
        // A release 2.8 chunk (id 1) and a release 2.6 chunk (id 2); versions are major | minor << 8.
        {"release", 0x802, 100, true, true},
        {"release", 0x702, 100, false, true},
        {"release", 0x003, 100, true, true},
        {"release", 0x502, 100, false, false},
        {"release", 0x103, 100, true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.file << " platform 0x" << std::hex << r.platform << std::dec
                                        << " language " << r.language);
        const epoc::skn_file skin = parse_file(r.file, r.platform, r.language);
        EXPECT_EQ(skin.filenames.count(1) == 1, r.first);
        EXPECT_EQ(skin.filenames.count(2) == 1, r.second);
    }
}

// Two limits are at work: 33 effects pass the first check but exceed 32 and get their own message,
// while 65 effects are reported as a corrupted chunk, like the bad layer mode. The queue that
// remains only refers to (5, 7) and has no effects of its own.
TEST(skn_file, effect_queues_over_their_limits_are_dropped_and_references_kept_bare) {
    test::captured_log log;
    const epoc::skn_file skin = parse_file("effect_counts");
    EXPECT_EQ(log.count("Effect count exceed maximum 33 (vs 32), skipping this effect."), 1);
    // 65 effects, and a queue layer mode of 9.
    EXPECT_EQ(log.count("Corrupted effect queue chunk!"), 2);
    ASSERT_EQ(skin.effect_queues.size(), 1u);
    const epoc::skn_effect_queue_def &kept = skin.effect_queues[0];
    EXPECT_EQ(kept.id.minor, 3);
    EXPECT_EQ(kept.ref_major, 5u);
    EXPECT_EQ(kept.ref_minor, 7u);
    EXPECT_TRUE(kept.effects.empty());
}

TEST(skn_file, effects_stop_at_65_parameters_or_a_parameter_below_its_head) {
    struct row {
        const char *file;
        const char *logged;
    };
    const row rows[] = {
        {"parameters_65", "Parameters count exceed maximum: 65 (vs 64), skip this effect queue"},
        {"small_parameter", "does not fit its queue; the effects end"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        test::captured_log log;
        const epoc::skn_file skin = parse_file(r.file);
        EXPECT_EQ(log.count(r.logged), 1);
        ASSERT_EQ(skin.effect_queues.size(), 1u);
        const std::vector<epoc::skn_effect> &effects = skin.effect_queues[0].effects;
        // Guards the back() calls below. It also shows that the list has its declared length even
        // when reading stops early, so a reader of the queue can meet effects that were never
        // filled in.
        ASSERT_GE(effects.size(), 2u);
        // The effects after the stop keep their zero values.
        EXPECT_EQ(effects.back().uid, 0u);
        EXPECT_TRUE(effects.back().parameters.empty());
    }
    // Parsed again outside the loop for the exact state at the stop: effect 1 is complete, effect
    // 2 has its uid but lost its parameters, and effect 3 was never reached.
    const epoc::skn_file skin = parse_file("parameters_65");
    const std::vector<epoc::skn_effect> &effects = skin.effect_queues[0].effects;
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0].uid, 1u);
    ASSERT_EQ(effects[0].parameters.size(), 1u);
    // The count constructor is needed because a literal of zero bytes would be taken as an empty
    // string. The data must keep its full length of 8.
    EXPECT_EQ(effects[0].parameters[0].data, std::string(8, '\0'));
    EXPECT_EQ(effects[1].uid, 2u);
    EXPECT_TRUE(effects[1].parameters.empty());
}

// The first effect's parameters are followed by one byte that belongs to neither effect. If the
// reader did not step over it, the uid 0x222, the layers and the parameter of the second effect
// would all be read one byte off.
TEST(skn_file, the_next_effect_starts_one_byte_after_the_parameters) {
    const epoc::skn_file skin = parse_file("second_effect");
    ASSERT_EQ(skin.effect_queues.size(), 1u);
    const std::vector<epoc::skn_effect> &effects = skin.effect_queues[0].effects;
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].uid, 0x111u);
    EXPECT_EQ(effects[1].uid, 0x222u);
    const std::uint8_t layers[6] = {6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(effects[1].layers, layers, 6), 0);
    ASSERT_EQ(effects[1].parameters.size(), 1u);
    EXPECT_EQ(effects[1].parameters[0].type, 8);
    EXPECT_EQ(effects[1].parameters[0].data, "xyz");
}

// The low byte of 0x7733 is 0x33, so the two images differ only in whether the upper flag bits
// survive. The second image also checks that the fields after the flags are read from the right
// places.
TEST(skn_file, attributes_of_version_1_ignore_the_high_flags) {
    const epoc::skn_file skin = parse_file("attributes");
    ASSERT_EQ(skin.bitmaps.size(), 2u);
    const epoc::skn_image_attributes &first = skin.bitmaps.at(key(1, 1)).attrib;
    const epoc::skn_image_attributes &second = skin.bitmaps.at(key(1, 2)).attrib;
    EXPECT_EQ(first.flags, 0x33u);
    EXPECT_EQ(second.flags, 0x7733u);
    EXPECT_EQ(second.alignment, 4);
    EXPECT_EQ(second.x, 1);
    EXPECT_EQ(second.y, 2);
    EXPECT_EQ(second.width, 3);
    EXPECT_EQ(second.height, 4);
}

// A chunk of size 0 does not move the reader forward, so trusting the child count would mean
// reading the same spot about two thousand million times. The list ends at that chunk instead, and
// the name read before it is kept.
TEST(skn_file, a_chunk_of_size_0_ends_its_list) {
    test::captured_log log;
    const epoc::skn_file skin = parse_file("size_zero");
    EXPECT_EQ(skin.master_child_count, 0x7FFFFFFFu);
    EXPECT_EQ(skin.filenames.at(1), u"kept.mbm");
    EXPECT_EQ(log.count("does not fit its parent; the list ends"), 1);
}

TEST(skn_file, deep_nesting_is_cut_off) {
    // 40 language chunks one in another around a file name; each wrapper adds 16 bytes.
    std::string inner;
    {
        std::string body(4, '\0');
        const std::uint32_t id = 1;
        std::memcpy(body.data(), &id, 4);
        // The literal is split because a hex escape takes every hex digit after it: \x00a would be
        // one character of value 10. The four bytes are a 16-bit length of 1 and the 16-bit unit
        // for 'a'. The explicit length 4 keeps the zero bytes.
        body += std::string("\x01\x00" "a\x00", 4);
        inner = std::string(8, '\0') + body;
        // The size is taken once header and body are joined, as a chunk's size counts its own
        // header: 8 + 8 = 16 here.
        const std::uint32_t size = static_cast<std::uint32_t>(inner.size());
        std::memcpy(inner.data(), &size, 4);
        inner[4] = 2;
    }
    // Built from the inside out, because each wrapper's size includes all it contains. The
    // innermost 16 bytes grow by 16 per level to 16 + 40 * 16 = 656.
    for (int level = 0; level < 40; level++) {
        std::string wrapped(16, '\0');
        const std::uint32_t size = static_cast<std::uint32_t>(16 + inner.size());
        const std::uint32_t count = 1;
        std::memcpy(wrapped.data(), &size, 4);
        wrapped[4] = 15;
        std::memcpy(wrapped.data() + 12, &count, 4);
        inner = wrapped + inner;
    }
    // The master chunk's head is 42 bytes with the child count in its last four. Its type stays 0,
    // and the total size comes to 42 + 656 = 698.
    std::string file(42, '\0');
    const std::uint32_t size = static_cast<std::uint32_t>(42 + inner.size());
    const std::uint32_t count = 1;
    std::memcpy(file.data(), &size, 4);
    std::memcpy(file.data() + 38, &count, 4);
    file += inner;
    test::captured_log log;
    const epoc::skn_file skin = parse(file);
    EXPECT_TRUE(skin.filenames.empty());
    // One message, not one per level: the descent stops at the limit, and the name further in is
    // never reached.
    EXPECT_EQ(log.count("nest deeper than"), 1);
}

// A chunk's memory: a plain buffer, or pages that end at an inaccessible one.
struct chunk_memory {
    // Both kinds of memory start zeroed, so tests see the same initial bytes. In the guarded kind
    // the inaccessible page begins right at chunk_size, so a write that runs over the end faults
    // at once instead of silently changing other memory. This needs chunk_size to be a multiple of
    // the page size, as mprotect takes only page-aligned addresses.
    explicit chunk_memory(bool guarded = false) {
        if (!guarded) {
            plain.assign(chunk_size, 0);
            base = plain.data();
            return;
        }
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *made = mmap(nullptr, chunk_size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(made, MAP_FAILED);
        base = static_cast<std::uint8_t *>(made);
        EXPECT_EQ(mprotect(base + chunk_size, page, PROT_NONE), 0);
    }
    ~chunk_memory() {
        // A page size of 0 marks the plain buffer, which the vector releases by itself.
        if (page) {
            munmap(base, chunk_size + page);
        }
    }
    // A copy would share base, which points into the other object's vector or to a mapping that
    // both destructors would then unmap.
    chunk_memory(const chunk_memory &) = delete;
    chunk_memory &operator=(const chunk_memory &) = delete;

    // The index counts 4-byte words, whereas at() takes a byte offset and reads a signed value,
    // since some stored offsets and links are -1. Both use memcpy, so no alignment is required.
    std::uint32_t word(std::size_t index) const {
        std::uint32_t value = 0;
        std::memcpy(&value, base + 4 * index, 4);
        return value;
    }
    std::int32_t at(std::size_t offset) const {
        std::int32_t value = 0;
        std::memcpy(&value, base + offset, 4);
        return value;
    }

    std::vector<std::uint8_t> plain;
    std::uint8_t *base = nullptr;
    std::size_t page = 0;
};

struct maintained {
    // The clock steps on every reading, so the first is 1001 and no two stamps are equal, which
    // leaves no tie over which record is the earliest. Both callbacks capture this, so the object
    // must stay where it was built; the uncopyable memory member ensures that.
    explicit maintained(std::uint32_t flags, bool guarded = false)
        : memory(guarded)
        , maintainer([this] { return memory.base; }, chunk_size, 4096, flags, [this] { return ++now; }) {}

    // The order of the members matters: they are initialised as declared, and the maintainer's
    // constructor already writes the header through the first callback, so memory and clock must
    // come before it.
    chunk_memory memory;
    std::uint64_t now = 1000;
    epoc::akn_skin_chunk_maintainer maintainer;
};

TEST(akn_skin_chunk_maintainer, header_words_after_construction) {
    maintained m(0);
    // Three words per area: offset, size and bytes in use. In order they are item definitions,
    // data, file names, scalable graphics and the hash table, which takes what the 60-byte header
    // leaves of the first 8192 bytes.
    const std::uint32_t expected[15] = {8192, 102400, 0, 110592, 225280, 0, 360448, 24576, 0, 335872, 24576, 0,
        60, 8132, 0};
    for (std::size_t i = 0; i < 15; i++) {
        EXPECT_EQ(m.memory.word(i), expected[i]) << "word " << i;
    }
    // Filled with 0xFF, each hash head reads as -1, an empty chain. The fill is done even without
    // the hashed flag.
    for (std::size_t at = 60; at < 8192; at++) {
        ASSERT_EQ(m.memory.base[at], 0xFF) << at;
    }
    EXPECT_EQ(m.memory.base[8192], 0);
    EXPECT_EQ(m.maintainer.get_area_size(epoc::area_item_hash, true), 8192);
    EXPECT_EQ(m.maintainer.get_area_size(epoc::area_item_hash, false), 8132);
    EXPECT_EQ(m.maintainer.get_area_size(1, false), -1);
    // The data area already exists, so adding it again is refused. Of the 8192 free bytes, three
    // units of 4096 are too many and two fit exactly, after which not even one more unit can be
    // had.
    EXPECT_FALSE(m.maintainer.add_area(epoc::area_data, 1));
    EXPECT_FALSE(m.maintainer.add_area(15, 3));
    EXPECT_TRUE(m.maintainer.add_area(15, 2));
    EXPECT_FALSE(m.maintainer.add_area(18, 1));
}

TEST(akn_skin_chunk_maintainer, the_fixture_skin_lays_out_as_the_model_gives) {
    const epoc::skn_file skin = parse_file("fixture");
    ASSERT_EQ(skin.filenames.size(), 3u);
    for (const auto &[flags, model] : {std::pair{0u, "fixture_chunk_linear.bin"},
             std::pair{epoc::akn_skin_flag_hashed, "fixture_chunk_hashed.bin"}}) {
        SCOPED_TRACE(model);
        maintained m(flags);
        EXPECT_TRUE(m.maintainer.import(skin, fixture_folder));
        const std::string expected = file_bytes(model);
        ASSERT_EQ(expected.size(), chunk_size);
        // chunk_size stands for no difference. Stopping at the first one gives a single offset to
        // look up in the layout rather than a failure for every byte.
        std::size_t first_difference = chunk_size;
        for (std::size_t i = 0; i < chunk_size; i++) {
            if (static_cast<std::uint8_t>(expected[i]) != m.memory.base[i]) {
                first_difference = i;
                break;
            }
        }
        EXPECT_EQ(first_difference, chunk_size) << "first differing byte at offset " << first_difference;
        EXPECT_EQ(m.maintainer.get_filename_id_base(), 4u);
    }
}

// The hash only finds an item faster; the index stays the order of insertion. (0x40, 0x40) and (0,
// 0x80) have the same sum and so share a chain, which tests walking past the first entry. The
// absent (0x80, 0) has that sum too and must still be told apart by its full id.
TEST(akn_skin_chunk_maintainer, hashed_and_linear_lookups_agree) {
    const epoc::skn_file skin = parse_file("fixture");
    maintained linear(0);
    maintained hashed(epoc::akn_skin_flag_hashed);
    linear.maintainer.import(skin, fixture_folder);
    hashed.maintainer.import(skin, fixture_folder);
    std::vector<epoc::skn_item_id> ids = {{0x10005A26, 0x1000}, {0x10005A26, 0x1001}, {0x40, 0x40}, {0, 0x80},
        {0x10005A26, 0x2000}, {0x10005A26, 0x3000}, {0x10005A26, 0x5000}, {0x10005A26, 0x5001}};
    for (const epoc::skn_item_id &id : ids) {
        const std::int32_t index = linear.maintainer.get_item_definition_index(id);
        EXPECT_GE(index, 0) << id.minor;
        EXPECT_EQ(hashed.maintainer.get_item_definition_index(id), index) << id.minor;
    }
    for (const epoc::skn_item_id &absent : {epoc::skn_item_id{0x10005A26, 0x4000}, epoc::skn_item_id{0x80, 0}}) {
        EXPECT_EQ(linear.maintainer.get_item_definition_index(absent), -1);
        EXPECT_EQ(hashed.maintainer.get_item_definition_index(absent), -1);
    }
    // A negative sum hashes into the table, not before it.
    const epoc::skn_item_id negative{-5, 1};
    const epoc::akn_skin_bitmap_record record{};
    EXPECT_TRUE(hashed.maintainer.update_definition(negative, epoc::item_bitmap, &record, sizeof(record),
        sizeof(record)));
    const std::int32_t placed = hashed.maintainer.get_item_definition_index(negative);
    // The fixture's eight items hold indexes 0 to 7, so the new one gets 8.
    EXPECT_EQ(placed, 8);
    EXPECT_EQ(hashed.memory.at(60 + 4 * 124), placed);
}

TEST(akn_skin_chunk_maintainer, a_second_import_rewrites_records_in_place_and_names_under_raised_ids) {
    const epoc::skn_file skin = parse_file("fixture");
    maintained m(0);
    m.maintainer.import(skin, fixture_folder);
    const std::int64_t items = m.maintainer.get_area_current_size(epoc::area_item_definitions);
    const std::int64_t data = m.maintainer.get_area_current_size(epoc::area_data);
    const std::int32_t index = m.maintainer.get_item_definition_index({0x10005A26, 0x1000});
    // An item record is 20 bytes, and its last word is the offset of the item's data within the
    // data area.
    const std::int32_t offset = m.memory.at(8192 + 20 * index + 16);
    m.maintainer.import(skin, u"C:\\other\\");
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_item_definitions), items);
    EXPECT_EQ(m.maintainer.get_item_definition_index({0x10005A26, 0x1000}), index);
    EXPECT_EQ(m.memory.at(8192 + 20 * index + 16), offset);
    // Records and entry arrays are rewritten in place. The queue defined twice was last left
    // holding the smaller definition, too small for the larger one, which is placed anew (164
    // bytes: its header and effects of 84 and 48 bytes); the smaller one then fits in there.
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_data), data + 164);
    // A file name entry takes 1024 bytes: the id in the first four, then the name. Two imports of
    // three files make six entries, as the second import's ids are raised by the base of 4 and so
    // match none of the first's.
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_file_names), 6 * 1024);
    EXPECT_EQ(m.maintainer.get_filename_id_base(), 8u);
    // The second skin's file 1 is entry 5 under id 5, which the plain bitmap now names.
    EXPECT_EQ(m.maintainer.get_filename_offset(5), 3 * 1024 + 4);
    // The second word of the bitmap's data is the offset of its file name, so the record kept its
    // place but now points to the new entry.
    EXPECT_EQ(m.memory.at(110592 + offset + 4), 3 * 1024 + 4);
    EXPECT_EQ(m.memory.at(360448 + 3 * 1024), 5);
}

// An empty parse gives a skin to fill by hand, with more than the areas hold. Of 27 names, 24 fill
// the area; number 26 comes to 511 units with its folder and is refused for length, while 25 and
// 27 are short enough but find no room.
TEST(akn_skin_chunk_maintainer, what_does_not_fit_its_area_is_refused_and_the_import_goes_on) {
    epoc::skn_file skin = parse("");
    for (std::uint32_t id = 1; id <= 25; id++) {
        skin.filenames[id] = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + id)) + u".mbm";
    }
    skin.filenames[26] = std::u16string(511 - fixture_folder.size(), u'x');
    skin.filenames[27] = std::u16string(510 - fixture_folder.size(), u'y');
    // The area holds 102400 / 20 = 5120 items, so 80 of the 5200 are refused. Item 0 is the one
    // naming file 25 because it is sure to be among those placed.
    for (std::int32_t minor = 0; minor < 5200; minor++) {
        epoc::skn_bitmap_def def;
        def.id = {1, minor};
        def.filename_id = minor == 0 ? 25 : 1;
        skin.bitmaps[def.id.key()] = def;
    }
    test::captured_log log;
    maintained m(0);
    EXPECT_TRUE(m.maintainer.import(skin, fixture_folder));
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_file_names), 24 * 1024);
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_item_definitions), 5120 * 20);
    EXPECT_EQ(log.count("longer than 510 units; refused"), 1);
    EXPECT_EQ(log.count("does not fit the file names area; refused"), 2);
    EXPECT_EQ(log.count("does not fit the item definitions; refused"), 80);
    EXPECT_EQ(m.maintainer.get_filename_offset(24), 23 * 1024 + 4);
    EXPECT_EQ(m.maintainer.get_filename_offset(25), -1);
    // The bitmap naming the file that found no entry holds -1.
    const std::int32_t index = m.maintainer.get_item_definition_index({1, 0});
    EXPECT_EQ(m.memory.at(110592 + m.memory.at(8192 + 20 * index + 16) + 4), -1);
    // Refused names still count towards the base, so ids of a later skin cannot meet those of this
    // one.
    EXPECT_EQ(m.maintainer.get_filename_id_base(), 28u);

    // Data past its area: a queue of 32 effects of 64 parameters of 2000 bytes each.
    epoc::skn_file big = parse("");
    epoc::skn_effect_queue_def queue;
    queue.id = {2, 2};
    // 32 * 64 * 2000 is about 4 million bytes against an area of 225280. With a single effect the
    // queue needs about 128000 and fits.
    queue.effects.resize(32);
    for (epoc::skn_effect &effect : queue.effects) {
        effect.parameters.assign(64, {0, std::string(2000, 'q')});
    }
    big.effect_queues.push_back(queue);
    big.effect_queues.push_back(queue);
    queue.id = {2, 3};
    queue.effects.resize(1);
    big.effect_queues.push_back(queue);
    maintained d(epoc::akn_skin_flag_hashed);
    test::captured_log data_log;
    d.maintainer.import(big, u"");
    EXPECT_EQ(data_log.count("does not fit the data area; refused"), 2);
    EXPECT_EQ(d.maintainer.get_item_definition_index({2, 2}), -1);
    // Index 0 shows that the refused queues left no item record behind: the data is found not to
    // fit before an item is taken up for it.
    EXPECT_EQ(d.maintainer.get_item_definition_index({2, 3}), 0);
}

TEST(akn_skin_chunk_maintainer, scalable_graphics_replace_their_match_then_the_earliest) {
    maintained m(0);
    const std::uint32_t layout[3] = {1, 2, 3};
    epoc::akn_skin_gfx_handles displaced;
    EXPECT_TRUE(m.maintainer.store_scalable_gfx({5, 6}, layout, 0x11, 0x33, displaced));
    EXPECT_EQ(displaced.bitmap, 0u);
    // The same item and layout take the slot over; what it held is given back to let go of.
    EXPECT_TRUE(m.maintainer.store_scalable_gfx({5, 6}, layout, 0x22, 0, displaced));
    EXPECT_EQ(displaced.bitmap, 0x11u);
    EXPECT_EQ(displaced.mask, 0x33u);
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_scalable_gfx), 40);
    const std::uint8_t *record = m.memory.base + 335872;
    epoc::akn_skin_scalable_gfx_record held{};
    std::memcpy(&held, record, sizeof(held));
    EXPECT_EQ(held.bitmap_handle, 0x22u);
    EXPECT_EQ(held.mask_handle, 0u);
    EXPECT_EQ(held.layout0, 1u);
    EXPECT_EQ(held.layout1, 2u);
    EXPECT_EQ(held.layout2, 3u);
    // The first store was stamped 1001 and the second 1002, so taking a slot over renews its time.
    EXPECT_EQ(held.store_time, 1002u);

    // Another layout word is another record; 614 fill the area and the 615th replaces the
    // earliest, the record stored first.
    for (std::uint32_t i = 1; i < 614; i++) {
        const std::uint32_t other[3] = {1, 2, 100 + i};
        EXPECT_TRUE(m.maintainer.store_scalable_gfx({5, 6}, other, 0x11, 0, displaced));
        EXPECT_EQ(displaced.bitmap, 0u);
    }
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_scalable_gfx), 614 * 40);
    // A guest's scribble over the area changes neither the slot chosen nor what it held.
    std::memset(m.memory.base + 335872, 0x5A, 40);
    const std::uint32_t last[3] = {9, 9, 9};
    EXPECT_TRUE(m.maintainer.store_scalable_gfx({7, 8}, last, 0x33, 0, displaced));
    // The slot's bytes in the chunk read 0x5A at this point, so the handle 0x22 can only come from
    // the host's own copy of the records, the one get_stored_gfx returns.
    EXPECT_EQ(displaced.bitmap, 0x22u);
    EXPECT_EQ(displaced.mask, 0u);
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_scalable_gfx), 614 * 40);
    std::memcpy(&held, record, sizeof(held));
    EXPECT_EQ(held.major, 7);
    EXPECT_EQ(held.bitmap_handle, 0x33u);
    ASSERT_EQ(m.maintainer.get_stored_gfx().size(), 614u);
    EXPECT_EQ(m.maintainer.get_stored_gfx()[0].bitmap_handle, 0x33u);
}

// The guarded memory is part of the check: a write steered beyond the end would stop the test with
// a fault, which is why the results of the calls themselves are not looked at.
TEST(akn_skin_chunk_maintainer, a_scribbled_chunk_steers_no_write_outside_it) {
    const epoc::skn_file skin = parse_file("fixture");
    for (const std::uint32_t flags : {0u, epoc::akn_skin_flag_hashed}) {
        SCOPED_TRACE(flags);
        maintained m(flags, true);
        m.maintainer.import(skin, fixture_folder);
        const std::int64_t data = m.maintainer.get_area_current_size(epoc::area_data);
        // The header, every item record (data offsets, chain links) and the hash heads as a
        // guest could write them.
        std::memset(m.memory.base, 0xF0, 60);
        for (std::size_t at = 8192; at < 8192 + 24 * 16; at += 4) {
            // Used as a data offset or as an index, this value leads far past the chunk, yet it is
            // positive, so a check for negative values alone would let it through.
            const std::uint32_t hostile = 0x7FFFFFF0u;
            std::memcpy(m.memory.base + at, &hostile, 4);
        }
        for (std::size_t at = 60; at < 60 + 4 * 128; at += 4) {
            const std::int32_t loop = 0;
            std::memcpy(m.memory.base + at, &loop, 4);
        }
        m.maintainer.import(skin, fixture_folder);
        const std::uint32_t layout[3] = {0, 0, 0};
        epoc::akn_skin_gfx_handles displaced;
        m.maintainer.store_scalable_gfx({1, 1}, layout, 1, 0, displaced);
        // The header again shows the host's words.
        EXPECT_EQ(m.memory.word(3), 110592u);
        EXPECT_EQ(m.memory.word(12), 60u);
        // Only a lower bound, since the second import may place data anew. The next check is
        // exact: the header's count must equal the host's.
        EXPECT_GE(m.maintainer.get_area_current_size(epoc::area_data), data);
        EXPECT_EQ(m.memory.word(5), static_cast<std::uint32_t>(m.maintainer.get_area_current_size(epoc::area_data)));
    }
}

TEST(akn_skin_chunk_maintainer, the_default_background_and_saved_state) {
    maintained m(epoc::akn_skin_flag_hashed);
    EXPECT_TRUE(m.maintainer.add_default_background(u"back.mbm", u"Z:\\"));
    EXPECT_EQ(m.memory.at(360448), static_cast<std::int32_t>(epoc::akn_skin_default_background_file_id));
    const std::int32_t index = m.maintainer.get_item_definition_index({0x10005A26, 0x1180});
    ASSERT_EQ(index, 0);
    // Record 0 starts at 8192, so the word at 8192 + 16 is the offset of its data.
    const std::uint8_t *queue = m.memory.base + 110592 + m.memory.at(8192 + 16);
    std::uint32_t header[8] = {};
    std::memcpy(header, queue, sizeof(header));
    // Header, then effects of 36 + 24 + 16 and 36 + 16 bytes.
    EXPECT_EQ(header[0], 32u + 76u + 52u);
    EXPECT_EQ(header[2], 2u);
    EXPECT_EQ(header[5], 2u);

    kernel::state_archive saved;
    m.maintainer.do_state(saved);
    m.maintainer.update_filename(9, u"later.mbm", u"");
    // The same archive is turned round to read back what it saved. The name added in between would
    // make two entries, 2048 bytes; after loading, the count is back at one.
    saved.loading = true;
    m.maintainer.do_state(saved);
    EXPECT_EQ(m.maintainer.get_area_current_size(epoc::area_file_names), 1024);
}

} // namespace
