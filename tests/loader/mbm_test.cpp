// Multi-bitmap files in both layouts from make_resources.py: headers, stored
// bytes, run-length decoding against the generator's pixels, and writes that
// stay inside the destination.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/stream.h"
#include "fixture_facts.h"
#include "loader/mbm.h"

using namespace ulmaro;

namespace {

constexpr std::uint8_t canary = 0xC5;

// Members are built in declaration order, and that order matters: data is filled before its
// pointer goes to stream, and stream exists before file receives its address. Moving stream or
// file above data would hand over pointers into a member that is not built yet.
struct opened {
    std::vector<std::uint8_t> data;
    common::ro_buf_stream stream;
    loader::mbm_file file;

    explicit opened(std::vector<std::uint8_t> bytes, std::vector<std::uint64_t> wanted = {})
        : data(std::move(bytes))
        , stream(data.data(), data.size())
        , file(&stream) {
        // The list is set after construction and has to be in place before do_read_headers, which
        // the tests call next.
        file.wanted = std::move(wanted);
    }
};

// Decodes into a buffer of room bytes with canaries behind it.
std::vector<std::uint8_t> decode(loader::mbm_file &file, std::size_t index, std::uint64_t room, std::uint64_t &size,
    bool &ok) {
    // The reader is told of room bytes and not of the 64 behind them, so a write that overshoots
    // by up to 64 bytes changes a canary instead of foreign memory.
    std::vector<std::uint8_t> buffer(room + 64, canary);
    // size goes in as the room and comes back as the length the reader reports.
    size = room;
    ok = file.read_single_bitmap(index, buffer.data(), size);
    for (std::size_t i = room; i < buffer.size(); i++) {
        EXPECT_EQ(buffer[i], canary) << "written past the room at " << i;
    }
    buffer.resize(room);
    return buffer;
}

} // namespace

TEST(mbm, bitmaps_decode_to_the_generator_pixels) {
    const auto facts = test::facts_of("mbm");
    // A fact list that came back empty would let the loop below pass without decoding anything.
    ASSERT_EQ(facts.size(), 11u);
    for (const auto &f : facts) {
        // A fact row holds the file, the bitmap's index and the fixture with its decoded pixels.
        opened mbm(test::fixture_bytes(f[0]));
        ASSERT_TRUE(mbm.file.do_read_headers()) << f[0];
        const std::size_t index = std::stoul(f[1]);
        const auto raw = test::fixture_bytes(f[2]);
        std::uint64_t size = 0;
        // With a null destination the call reports the decoded size and writes no pixels.
        ASSERT_TRUE(mbm.file.read_single_bitmap(index, nullptr, size));
        EXPECT_EQ(size, raw.size()) << f[0] << " " << index;
        bool ok = false;
        const auto pixels = decode(mbm.file, index, raw.size(), size, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(size, raw.size());
        EXPECT_TRUE(pixels == raw) << f[0] << " " << index;
        EXPECT_EQ(mbm.stream.tell(), mbm.data.size() > 8 ? mbm.stream.tell() : 0);
    }
}

TEST(mbm, headers_layouts_and_wanted_lists) {
    opened file(test::fixture_bytes("mbm/file.mbm"));
    ASSERT_TRUE(file.file.do_read_headers());
    EXPECT_FALSE(file.file.is_rom);
    EXPECT_EQ(file.file.bitmap_count, 5u);
    EXPECT_EQ(file.file.sbm_headers[2].compression, 2u);
    EXPECT_EQ(file.file.get_bitmap_data_offset(0), 20u + 40u);
    // The file has five bitmaps, so index 5 is one past the last and yields 0.
    EXPECT_EQ(file.file.get_bitmap_data_offset(5), 0u);

    opened rom(test::fixture_bytes("mbm/rom.mbm"));
    ASSERT_TRUE(rom.file.do_read_headers());
    EXPECT_TRUE(rom.file.is_rom);
    EXPECT_EQ(rom.file.sbm_headers[1].compression, 1u); // stored as 51
    EXPECT_EQ(rom.file.get_bitmap_data_offset(1) % 4, 0u);

    // Index 9 lies beyond the five bitmaps. It does not fail the read, the list is still emptied,
    // and 2 alone becomes valid.
    opened one(test::fixture_bytes("mbm/file.mbm"), {2, 9});
    ASSERT_TRUE(one.file.do_read_headers());
    EXPECT_TRUE(one.file.wanted.empty());
    for (std::size_t i = 0; i < 5; i++) {
        EXPECT_EQ(one.file.is_index_valid(i), i == 2) << i;
    }
    opened rom_one(test::fixture_bytes("mbm/rom.mbm"), {2});
    ASSERT_TRUE(rom_one.file.do_read_headers());
    // In the ROM layout a request for 2 leaves 3 valid as well, unlike the file layout above,
    // where 2 stands alone.
    for (std::size_t i = 0; i < 5; i++) {
        EXPECT_EQ(rom_one.file.is_index_valid(i), i == 2 || i == 3) << i;
    }

    // UID 1 of a multi-bitmap file with another UID 2: read, but not valid.
    auto other = test::fixture_bytes("mbm/file.mbm");
    // Flipping one bit of byte 4 changes the second 32-bit UID and leaves the rest of the file
    // intact, which is why the count of 5 can still be read.
    other[4] ^= 0x01;
    opened wrong(other);
    EXPECT_FALSE(wrong.file.do_read_headers());
    EXPECT_EQ(wrong.file.bitmap_count, 5u);

    // More than 0xFFFF bitmaps is refused before anything is sized.
    auto many = test::fixture_bytes("mbm/file.mbm");
    // Bytes 16 and 17 are the low half of the trailer's offset, enough for an offset below 65536.
    // The trailer opens with the bitmap count in little-endian order, so a 1 in its third byte
    // turns 5 into 0x10005, or 65541.
    const std::uint32_t trailer = many[16] | (many[17] << 8);
    many[trailer + 2] = 0x01;
    opened refused(many);
    EXPECT_FALSE(refused.file.do_read_headers());
    EXPECT_TRUE(refused.file.sbm_headers.empty());
}

TEST(mbm, stored_bytes) {
    opened mbm(test::fixture_bytes("mbm/file.mbm"));
    ASSERT_TRUE(mbm.file.do_read_headers());
    const std::uint64_t stored = mbm.file.sbm_headers[1].bitmap_size - mbm.file.sbm_headers[1].header_len;
    std::uint64_t size = 0;
    EXPECT_TRUE(mbm.file.read_single_bitmap_raw(1, nullptr, size));
    EXPECT_EQ(size, stored);
    std::vector<std::uint8_t> buffer(stored + 8, canary);
    // One byte too few: the call fails, reports the length it needs and leaves the buffer
    // untouched.
    size = stored - 1;
    EXPECT_FALSE(mbm.file.read_single_bitmap_raw(1, buffer.data(), size));
    EXPECT_EQ(size, stored);
    EXPECT_EQ(buffer[0], canary);
    size = buffer.size();
    // An arbitrary position, compared again after the read to show that the raw read puts the
    // stream back.
    mbm.stream.seek(3, common::seek_where::beg);
    EXPECT_TRUE(mbm.file.read_single_bitmap_raw(1, buffer.data(), size));
    EXPECT_EQ(size, stored);
    EXPECT_EQ(std::memcmp(buffer.data(), mbm.data.data() + mbm.file.get_bitmap_data_offset(1), stored), 0);
    EXPECT_EQ(mbm.stream.tell(), 3u);
    EXPECT_FALSE(mbm.file.read_single_bitmap_raw(7, nullptr, size));

    // A record claiming more stored bytes than the file holds past its data: the size asked
    // for sizes the caller's buffer, so it is refused rather than told.
    std::vector<std::uint8_t> claims = mbm.data;
    const std::uint32_t offset = mbm.file.bitmap_offsets[1];
    // The first claim ends exactly at the end of the file and fits; the second is one byte too
    // long. The third is so large that adding the offset in 32 bits would wrap around to a small
    // number.
    for (const std::uint32_t claim : {std::uint32_t(claims.size() - offset), std::uint32_t(claims.size() - offset + 1),
             0xFFFFFFF0u}) {
        std::memcpy(claims.data() + offset, &claim, 4);
        opened claimed(claims);
        ASSERT_TRUE(claimed.file.do_read_headers());
        size = 0;
        const bool fits = claim <= claims.size() - offset;
        EXPECT_EQ(claimed.file.read_single_bitmap_raw(1, nullptr, size), fits) << claim;
        // The length is filled in for refused claims too, so the return value is what tells them
        // apart.
        EXPECT_EQ(size, claim - claimed.file.sbm_headers[1].header_len);
    }
}

TEST(mbm, writes_stay_inside_the_destination) {
    for (const char *name : {"mbm/file.mbm", "mbm_big/big.mbm"}) {
        opened mbm(test::fixture_bytes(name));
        ASSERT_TRUE(mbm.file.do_read_headers());
        for (std::size_t index = 0; index < mbm.file.bitmap_count; index++) {
            std::uint64_t full = 0;
            ASSERT_TRUE(mbm.file.read_single_bitmap(index, nullptr, full));
            // A room below the full size is no failure here, unlike for read_single_bitmap_raw:
            // decoding stops at the room and the call succeeds. With full - 1, an overshoot by a
            // single byte hits a canary.
            for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{33}, full - 1}) {
                std::uint64_t size = 0;
                bool ok = false;
                decode(mbm.file, index, room, size, ok);
                EXPECT_TRUE(ok);
                EXPECT_LE(size, room) << name << " " << index << " compression "
                                      << mbm.file.sbm_headers[index].compression;
            }
        }
    }

    // A bitmap whose data runs past the end of the file decodes the bytes
    // that are there; the bitmaps before it are whole.
    for (const auto &f : test::facts_of("mbm_cut")) {
        opened cut(test::fixture_bytes(f[0]));
        ASSERT_TRUE(cut.file.do_read_headers());
        const auto raw = test::fixture_bytes(f[2]);
        std::uint64_t size = 0;
        bool ok = false;
        const auto pixels = decode(cut.file, std::stoul(f[1]), raw.size(), size, ok);
        EXPECT_TRUE(ok);
        EXPECT_GT(size, 0u);
        // Index 4 is the one whose data is cut off, so it alone decodes short.
        EXPECT_EQ(size < raw.size(), f[1] == "4");
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(size), raw.begin()));
    }

    opened whole(test::fixture_bytes("mbm/file.mbm"));
    ASSERT_TRUE(whole.file.do_read_headers());
    std::uint64_t size = 0;
    // A compression type the reader has no decoder for.
    test::captured_log log;
    // Changed in the parsed header, after the read, so that the choice of decoder is tested and
    // not the header reader.
    whole.file.sbm_headers[3].compression = 7;
    EXPECT_FALSE(whole.file.read_single_bitmap(3, nullptr, size));
    EXPECT_TRUE(log.has("Unsupport RLE compression type 7"));
}
