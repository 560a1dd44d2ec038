// The FPSX reader against images built here from the format's layout: TLV
// entries of every class, block headers of every type, grouping and
// classification.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "common/stream.h"
#include "loader/fpsx.h"

using namespace ulmaro;
using namespace ulmaro::loader::firmware;

namespace {

using bytes = std::vector<std::uint8_t>;

// The cast keeps the low eight bits of each shifted value, so 0x1000 goes out as 00 00 10 00. The
// shift counter has to be signed: the loop ends when it drops from 0 to -8.
void be32(bytes &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void be16(bytes &out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Appends n bytes to what is already there. It does not pad out to a length of n, so callers give
// the exact gap between two fields.
void fill(bytes &out, std::size_t n, std::uint8_t value = 0) {
    out.insert(out.end(), n, value);
}

// Header fields after the length byte, by block header type.
bytes rofs_hash_fields(const std::string &description, std::uint32_t length, std::uint32_t address, bool cert = false) {
    // Gives 20 + 12 + 5 + 4 + 4 = 45 bytes, or 67 with the certificate tail. The count matters
    // because block() takes the header's length byte from it.
    bytes f;
    fill(f, 20, 0xAB);
    std::string d = description;
    // Cuts or pads to exactly twelve characters. "ROFS" gets eight NULs, while "ROFX twelve!"
    // fills the field and leaves no terminator for the reader to find.
    d.resize(12, '\0');
    f.insert(f.end(), d.begin(), d.end());
    fill(f, 5);
    be32(f, length);
    be32(f, address);
    if (cert) {
        fill(f, 22);
    }
    return f;
}

// Gives 14 bytes, with the length at offset 6 and the address at 10. The byte at offset 5 is a
// parameter so that a test can pass 2 and have the block refused.
bytes binary_fields(std::uint32_t length, std::uint32_t address, std::uint8_t must_be_one = 1) {
    bytes f;
    fill(f, 5);
    f.push_back(must_be_one);
    be32(f, length);
    be32(f, address);
    return f;
}

// Keeps the entries and the blocks in separate buffers, because the header in front of them states
// the size and number of the entries and can be written only once those are known. The fields are
// open so that tests can plant their own bytes or counts.
struct fpsx_builder {
    bytes tlvs;
    std::uint32_t tlv_count = 0;
    std::uint32_t extra_header = 0; // unknown bytes after the entries
    bytes blocks;
    std::vector<std::uint64_t> content_at; // expected content offsets, relative to the blocks

    // The length byte holds at most 255, so longer data needs large, which writes two bytes
    // instead; the 300-byte entry relies on that. The count covers top-level entries, not those
    // packed inside an array's data.
    void tlv(std::uint8_t type, const bytes &data, bool large = false) {
        tlvs.push_back(type);
        if (large) {
            be16(tlvs, static_cast<std::uint16_t>(data.size()));
        } else {
            tlvs.push_back(static_cast<std::uint8_t>(data.size()));
        }
        tlvs.insert(tlvs.end(), data.begin(), data.end());
        tlv_count++;
    }

    // content_length sets how many bytes are really written, while the length the reader sees sits
    // inside fields. The two are independent, which lets a test claim 4294967295 bytes and supply
    // 512.
    void block(char kind, std::uint8_t type, const bytes &fields, std::uint32_t content_length) {
        blocks.push_back(static_cast<std::uint8_t>(kind));
        blocks.push_back(0);
        blocks.push_back(type);
        blocks.push_back(static_cast<std::uint8_t>(fields.size()));
        blocks.insert(blocks.end(), fields.begin(), fields.end());
        blocks.push_back(0x77);
        // Has to be noted after the byte that follows the header and before the filler, since that
        // is where the content begins.
        content_at.push_back(blocks.size());
        // Rounds up to whole units of 512: 16 gives 512, and 0 adds nothing, so the next block's
        // header follows at once.
        fill(blocks, (content_length + 511) / 512 * 512, 0xCD);
    }

    bytes build() const {
        bytes out{0xB2};
        // The 4 is the entry count that comes next. The size covers neither itself nor the first
        // byte, so an empty builder gives B2, 00000004, 00000000: nine bytes.
        be32(out, static_cast<std::uint32_t>(4 + tlvs.size() + extra_header));
        be32(out, tlv_count);
        out.insert(out.end(), tlvs.begin(), tlvs.end());
        fill(out, extra_header, 0xEE);
        out.insert(out.end(), blocks.begin(), blocks.end());
        return out;
    }

    // The 9 is the first byte, the four-byte size and the four-byte entry count. Adding a
    // content_at value gives an offset in the whole file.
    std::uint64_t blocks_start() const { return 9 + tlvs.size() + extra_header; }
};

// The stream ends with this call, and an image passed as a temporary soon after. What the tests
// check later must therefore be held by the returned header itself.
fpsx_header parse(const bytes &image) {
    common::ro_buf_stream stream(image.data(), image.size());
    return parse_fpsx(stream);
}

} // namespace

TEST(fpsx_image, tlv_entries_of_every_class) {
    fpsx_builder b;
    // Four NULs would be needed for four texts; here there are three. The empty text between two
    // NULs is kept, and the 'x' that no NUL closes is left out of the expected list.
    b.tlv(0xC2, {'a', 'b', 'c', 0, 0, 'd', 'e', 0, 'x'});
    bytes large(300, 0x5A);
    b.tlv(0xE4, large, true);
    // The first four bytes make the expected time 0x12345678; the fifth, 0x9A, plays no part in
    // it.
    b.tlv(0xE6, {0x12, 0x34, 0x56, 0x78, 0x9A});
    bytes erase{1, 2, 3};
    be32(erase, 0x1000);
    be32(erase, 0x2000);
    b.tlv(0x12, erase);
    // The first byte is the number of entries, 2. Then come type 01 with one byte, AA, and type F4
    // with two, 'q' and NUL, each with a one-byte length although the array itself uses two.
    b.tlv(0xEE, {2, 0x01, 1, 0xAA, 0xF4, 2, 'q', 0}, true);
    b.tlv(0x99, {7, 8});
    // These six bytes are counted in the header size but belong to no entry. The reader has to
    // step over them and say so in the log.
    b.extra_header = 6;
    test::captured_log log;
    const auto h = parse(b.build());
    ASSERT_TRUE(h.valid);
    EXPECT_TRUE(log.has("Unknown 6 skipped")) << log.text();
    EXPECT_EQ(h.first_byte, 0xB2);
    EXPECT_EQ(h.kind, fpsx_unknown);
    EXPECT_TRUE(h.groups.empty());
    ASSERT_EQ(h.tlv_entries.size(), 6u);
    // A dynamic_cast to a reference throws when the object is of another class, so the cast itself
    // tests which class the reader chose for the entry type.
    EXPECT_EQ(dynamic_cast<tlv_entry_string_collection &>(*h.tlv_entries[0]).texts,
        (std::vector<std::string>{"abc", "", "de"}));
    EXPECT_EQ(h.tlv_entries[1]->length, 300);
    EXPECT_EQ(h.tlv_entries[1]->data, large);
    EXPECT_EQ(dynamic_cast<tlv_entry_time_since_epoch &>(*h.tlv_entries[2]).time, 0x12345678u);
    const auto &areas = dynamic_cast<tlv_entry_erase_area_bb5 &>(*h.tlv_entries[3]);
    EXPECT_EQ(areas.unknown[1], 2);
    EXPECT_EQ(areas.areas, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x1000, 0x2000}}));
    const auto &array = dynamic_cast<tlv_entry_array &>(*h.tlv_entries[4]);
    ASSERT_EQ(array.entries.size(), 2u);
    EXPECT_EQ(array.entries[0]->type, 0x01);
    EXPECT_EQ(array.entries[0]->data, bytes{0xAA});
    EXPECT_EQ(dynamic_cast<tlv_entry_string_collection &>(*array.entries[1]).texts, std::vector<std::string>{"q"});
    EXPECT_EQ(h.tlv_entries[5]->type, 0x99);

    // An array whose count byte is zero is a valid empty array. One without room for the count
    // byte makes the whole image invalid.
    fpsx_builder empty_array;
    empty_array.tlv(0xEE, {0}, true);
    EXPECT_TRUE(parse(empty_array.build()).valid);
    fpsx_builder no_data;
    no_data.tlv(0xEE, {}, true);
    EXPECT_FALSE(parse(no_data.build()).valid);

    EXPECT_TRUE(parse(fpsx_builder().build()).valid);
    // The cuts leave no bytes at all, end inside the size field, and end one byte short of the
    // full entry count.
    for (std::size_t keep : {std::size_t(0), std::size_t(4), std::size_t(8)}) {
        const bytes image = b.build();
        EXPECT_FALSE(parse(bytes(image.begin(), image.begin() + keep)).valid) << keep;
    }
    bytes hostile = fpsx_builder().build();
    // Offset 5 is the top byte of the big-endian entry count, after the first byte and the size.
    // The count becomes 0xFF000000 with no entry behind it.
    hostile[5] = 0xFF; // four billion entries in a 9-byte file
    EXPECT_FALSE(parse(hostile).valid);
}

TEST(fpsx_image, blocks_group_by_address_and_kind) {
    fpsx_builder b;
    b.block('T', 0x17, binary_fields(0x100, 0x1000), 0x100);
    b.block('V', 0x17, binary_fields(1, 0x1100), 1); // ends exactly where the last one did: same group
    b.block('T', 0x2E, [] {
        bytes f;
        fill(f, 17);
        be32(f, 512);
        be32(f, 0x1102); // one past the last block's end: a new group
        return f;
    }(), 512);
    b.block(']', 0x17, binary_fields(0, 0x1102), 0); // after a 'T': a new group
    const bytes image = b.build();
    const auto h = parse(image);
    ASSERT_TRUE(h.valid);
    ASSERT_EQ(h.groups.size(), 3u);
    EXPECT_EQ(h.groups[0].t_blocks.size(), 1u);
    EXPECT_EQ(h.groups[0].v_blocks.size(), 1u);
    EXPECT_EQ(h.groups[1].t_blocks.size(), 1u);
    EXPECT_EQ(h.groups[2].bracket_blocks.size(), 1u);
    EXPECT_EQ(h.kind, fpsx_unknown);
    // Content is padded to 512 bytes: a length of 1 takes 512, a length of 512 exactly 512.
    const std::vector<const block *> order{&h.groups[0].t_blocks[0], &h.groups[0].v_blocks[0], &h.groups[1].t_blocks[0],
        &h.groups[2].bracket_blocks[0]};
    // The list follows the order of the block() calls, so index i picks the matching content_at
    // value. This catches a reader that mishandles the padding, since later offsets would then be
    // off.
    for (std::size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(order[i]->content_offset, b.blocks_start() + b.content_at[i]) << i;
        EXPECT_EQ(order[i]->byte_after_header, 0x77);
    }
    EXPECT_EQ(order[2]->header->content_length, 512u);
    EXPECT_EQ(order[2]->header->address, 0x1102u);

    // Two more header layouts: type 0x30 has length and address together after 13 bytes, type 0x49
    // has 20 bytes between them. The first block ends at 0x8000 + 16 = 0x8010, where the second
    // starts, so they share a group.
    fpsx_builder single;
    single.block('T', 0x30, [] {
        bytes f;
        fill(f, 13);
        be32(f, 16);
        be32(f, 0x8000);
        return f;
    }(), 16);
    single.block('T', 0x49, [] {
        bytes f;
        be32(f, 32);
        fill(f, 20);
        be32(f, 0x8010);
        return f;
    }(), 32);
    const auto one = parse(single.build());
    ASSERT_EQ(one.groups.size(), 1u);
    EXPECT_EQ(one.kind, fpsx_single_group);
    EXPECT_EQ(one.groups[0].t_blocks[1].header->address, 0x8010u);
}

TEST(fpsx_image, classification_and_lookup_by_description) {
    fpsx_builder b;
    // With a length of 0 this block ends where it starts, at 0x1000, and the 'T' block at the same
    // address joins its group. The pair at 0x9000 is far off and forms the second.
    b.block(']', 0x27, rofs_hash_fields("ROFS image", 0, 0x1000), 0);
    b.block('T', 0x17, binary_fields(16, 0x1000), 16);
    b.block(']', 0x27, rofs_hash_fields("ROFX twelve!", 0, 0x9000), 0);
    b.block('T', 0x17, binary_fields(16, 0x9000), 16);
    auto h = parse(b.build());
    ASSERT_TRUE(h.valid);
    ASSERT_EQ(h.groups.size(), 2u);
    EXPECT_EQ(h.kind, fpsx_rofs); // the first group decides, whatever the later ones say
    // Compares addresses, so the lookup must return the element inside h.groups and not a copy.
    // The pointer is good for as long as h is left unchanged.
    EXPECT_EQ(h.find_group_by_description("ROFX"), &h.groups[1]);
    EXPECT_EQ(h.find_group_by_description("twelve!"), &h.groups[1]); // twelve characters, no NUL
    EXPECT_EQ(h.find_group_by_description(""), &h.groups[0]);
    EXPECT_EQ(h.find_group_by_description("MCUSW"), nullptr);

    fpsx_builder rofx;
    // The name stands after other text here, so matching just the start of the description would
    // miss it.
    rofx.block(']', 0x27, rofs_hash_fields("core ROFX", 0, 0x1000), 0);
    EXPECT_EQ(parse(rofx.build()).kind, fpsx_rofx);

    // Both blocks lie at 0x1000 and form one group. The 0x28 block outweighs the ROFS description
    // in front of it.
    fpsx_builder cert;
    cert.block(']', 0x27, rofs_hash_fields("ROFS", 0, 0x1000), 0);
    cert.block(']', 0x28, rofs_hash_fields("cert", 0, 0x1000, true), 0);
    const auto certified = parse(cert.build());
    EXPECT_EQ(certified.kind, fpsx_core_cert);
    EXPECT_EQ(certified.groups[0].bracket_blocks[1].header_type, 0x28);
}

TEST(fpsx_image, block_reading_stops_at_a_bad_block) {
    const struct {
        std::uint8_t type;
        bytes fields;
        const char *message;
    } cases[] = {
        {0x3A,
            [] {
                // The two bytes are read low byte first: 1C 08 gives 0x081C, the value named in
                // the message. With the 14 zeros the fields take 17 bytes.
                bytes f{0, 0x1C, 0x08};
                fill(f, 14);
                return f;
            }(),
            "Unk2 BlockH3A != 0x1C08 (real value = 0x81C)"},
        {0x17, binary_fields(16, 0x2000, 2), nullptr},
        {0x99, binary_fields(16, 0x2000), "Unrecognised block type 153"},
        // Content the file does not hold: nothing may be sized by it.
        {0x17, binary_fields(0xFFFFFFFF, 0x2000), "claims 4294967295 bytes of content"},
    };
    for (const auto &c : cases) {
        // The bad block sits between two good ones. The last starts at 0x2000 + 16 = 0x2010 and
        // would join the first group if reading went on, so a group of one block shows that it
        // stopped. The image still counts as valid.
        fpsx_builder b;
        b.block('T', 0x17, binary_fields(16, 0x2000), 16);
        b.block('T', c.type, c.fields, 16);
        b.block('T', 0x17, binary_fields(16, 0x2010), 16);
        test::captured_log log;
        const auto h = parse(b.build());
        ASSERT_TRUE(h.valid) << int(c.type);
        ASSERT_EQ(h.groups.size(), 1u);
        EXPECT_EQ(h.groups[0].t_blocks.size(), 1u) << int(c.type);
        // A null message marks the case where just the stop is checked, not the log.
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1) << log.text();
        }
    }
    // The bytes 08 1C are the expected value.
    fpsx_builder good;
    bytes f{0, 0x08, 0x1C};
    fill(f, 14);
    good.block('T', 0x3A, f, 0);
    const auto h = parse(good.build());
    ASSERT_EQ(h.groups.size(), 1u);
    EXPECT_EQ(static_cast<const block_header_h3a &>(*h.groups[0].t_blocks[0].header).unknown2, 0x1C08);
}

// Arrays nest through windows over the file, each level reading its part in place; eight levels
// are read, a ninth is damage.
TEST(fpsx_image, nested_arrays_are_bounded) {
    // Wraps from the inside out. The innermost entry is 01 01 AA; one level makes it EE 00 04 01
    // 01 01 AA, where the length 4 is the count byte plus the three bytes inside.
    const auto nested = [](int levels) {
        bytes inner{0x01, 1, 0xAA};
        for (int i = 0; i < levels; i++) {
            bytes outer{0xEE};
            be16(outer, static_cast<std::uint16_t>(inner.size() + 1));
            outer.push_back(1);
            outer.insert(outer.end(), inner.begin(), inner.end());
            inner = outer;
        }
        fpsx_builder b;
        // The nested bytes are a finished entry, so they go in without tlv() and the count is set
        // by hand. The 0x99 entry added after them shows that reading resumes at the right place
        // once the array ends.
        b.tlvs = inner;
        b.tlv_count = 1;
        b.tlv(0x99, {7});
        return b.build();
    };
    const auto eight = parse(nested(8));
    ASSERT_TRUE(eight.valid);
    ASSERT_EQ(eight.tlv_entries.size(), 2u);
    // A plain pointer into the tree that eight owns. Each turn steps into the single entry of an
    // array, so after eight turns it rests on the innermost 01 entry.
    const tlv_entry *entry = eight.tlv_entries[0].get();
    for (int level = 0; level < 8; level++) {
        const auto &array = dynamic_cast<const tlv_entry_array &>(*entry);
        ASSERT_EQ(array.entries.size(), 1u);
        entry = array.entries[0].get();
    }
    EXPECT_EQ(entry->data, bytes{0xAA});
    EXPECT_EQ(eight.tlv_entries[1]->data, bytes{7});

    // Created after the eight-level parse, so it covers the failing one. The message must come
    // once, even though the failure passes up through the enclosing levels.
    test::captured_log log;
    EXPECT_FALSE(parse(nested(9)).valid);
    EXPECT_EQ(log.count("FPSX TLV arrays nest deeper than 8 levels"), 1) << log.text();
}
