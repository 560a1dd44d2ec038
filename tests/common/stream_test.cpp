/*
 * Checks position, remaining size and short transfers for the memory, growable, window and file
 * streams. A read or write returns the bytes it moved, which may be fewer than asked, and the
 * position advances by that number. The kinds differ at the end of their data: a memory stream
 * there is no longer valid, while a file stream still is.
 */
#include "common/stream.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using namespace ulmaro::common;

TEST(buf_stream, seeks_past_the_end_and_back) {
    std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ro_buf_stream s(data, sizeof(data));
    std::uint8_t out[8] = {};
    // The position is kept at 12 although the data ends at 10; left() must give 0 and not wrap
    // below zero.
    s.seek(12, seek_where::beg);
    EXPECT_EQ(s.tell(), 12u);
    EXPECT_EQ(s.left(), 0u);
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(s.read(out, 1), 0u);
    s.seek(-2, seek_where::end);
    EXPECT_EQ(s.tell(), 8u);
    EXPECT_EQ(s.left(), 2u);
    s.seek(-5, seek_where::cur);
    EXPECT_EQ(s.tell(), 3u);
    // Moves from 3 to 7, which leaves the three bytes 7, 8 and 9.
    s.seek(4, seek_where::cur);
    // A short read stops at the end; the next one moves nothing.
    EXPECT_EQ(s.read(out, 8), 3u);
    EXPECT_EQ(std::memcmp(out, data + 7, 3), 0);
    EXPECT_EQ(s.tell(), 10u);
    EXPECT_EQ(s.read(out, 8), 0u);
}

TEST(buf_stream, writes_are_cut_to_the_room) {
    std::uint8_t room[4] = {};
    wo_buf_stream w(room, sizeof(room));
    const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(w.write(six, 6), 4u);
    EXPECT_EQ(std::memcmp(room, six, 4), 0);
    EXPECT_FALSE(w.valid());

    // A null buffer only counts.
    wo_buf_stream counter(nullptr, 100);
    std::vector<std::uint8_t> big(150);
    EXPECT_EQ(counter.write(big.data(), 60), 60u);
    // Only 100 - 60 = 40 of the room is left, so the limit holds even though nothing is stored.
    EXPECT_EQ(counter.write(big.data(), 60), 40u);
    EXPECT_EQ(counter.tell(), 100u);
}

// An exact fit also gives false: hello in 5 bytes is stored whole but fills the buffer. A false
// result therefore does not mean that text was lost.
TEST(buf_stream, write_string_reports_a_full_buffer) {
    struct {
        std::size_t room;
        std::string text;
        bool result;
        std::size_t stored;
    } cases[] = {
        {3, "hello", false, 3},
        {5, "hello", false, 5},
        {8, "hello", true, 5},
    };
    for (const auto &c : cases) {
        std::vector<std::uint8_t> room(c.room);
        wo_buf_stream w(room.data(), room.size());
        EXPECT_EQ(w.write_string(c.text), c.result) << c.room;
        EXPECT_EQ(w.tell(), c.stored);
        EXPECT_EQ(std::memcmp(room.data(), c.text.data(), c.stored), 0);
    }
}

TEST(growable_stream, grows_seeks_and_sizes) {
    wo_growable_buf_stream g;
    EXPECT_EQ(g.left(), ~std::uint64_t{0});
    EXPECT_TRUE(g.write_string("abcdef"));
    g.seek(2, seek_where::beg);
    EXPECT_EQ(g.write("XY", 2), 2u);
    EXPECT_EQ(g.tell(), 4u);
    // size() covers the whole content, not the 4 bytes up to the position, and must leave the
    // position where it was.
    EXPECT_EQ(g.size(), 6u);
    EXPECT_EQ(g.tell(), 4u);
    EXPECT_EQ(g.content(), "abXYef");
    g.seek(10, seek_where::end);
    EXPECT_FALSE(g.valid());
}

TEST(window_stream, positions_are_the_parents_and_reads_stop_at_the_window) {
    std::vector<std::uint8_t> data(200);
    // Each byte equals its index, so a value read tells its position in the parent.
    std::iota(data.begin(), data.end(), 0);
    ro_buf_stream parent(data.data(), data.size());
    ro_window_ref_stream w(parent, 16, 100);
    // The window covers parent positions 16 to 115. This seek moves the parent, still at 0, to the
    // window's start.
    w.seek(0, seek_where::beg);
    EXPECT_EQ(parent.tell(), 16u);
    EXPECT_EQ(w.tell(), 16u);
    EXPECT_EQ(w.left(), 100u);
    EXPECT_EQ(w.size(), 100u);
    std::vector<std::uint8_t> out(150);
    EXPECT_EQ(w.read(out.data(), 150), 100u);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[99], 115);
    EXPECT_FALSE(w.valid());
    EXPECT_EQ(w.read(out.data(), 1), 0u);
    EXPECT_EQ(parent.tell(), 116u);

    // Past the window's end nothing is left, however far the parent goes.
    parent.seek(150, seek_where::beg);
    EXPECT_EQ(w.left(), 0u);
    EXPECT_FALSE(w.valid());

    // The window ends at 116, so this lands on 106; 4 further is 110, with 6 bytes left to read.
    w.seek(-10, seek_where::end);
    EXPECT_EQ(parent.tell(), 106u);
    w.seek(4, seek_where::cur);
    EXPECT_EQ(w.read(out.data(), 50), 6u);
    EXPECT_EQ(out[0], 110);
}

TEST(file_stream, missing_files_and_sizes) {
    ulmaro::test::scratch_dir dir("file-stream");
    ro_std_file_stream missing(dir / "none");
    std::uint8_t b[4];
    EXPECT_FALSE(missing.valid());
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.left(), 0u);
    EXPECT_EQ(missing.read(b, 4), 0u);
    EXPECT_EQ(missing.tell(), 0u);

    {
        // The inner scope closes the writer before the file is opened for reading.
        wo_std_file_stream w(dir / "f");
        EXPECT_EQ(w.left(), 0xFFFFFFFFu);
        EXPECT_TRUE(w.write_string("0123456789"));
        w.seek(5, seek_where::beg);
        // Asking for the size must not move the position, or ab would not overwrite the 5 and 6.
        EXPECT_EQ(w.size(), 10u);
        EXPECT_EQ(w.tell(), 5u);
        EXPECT_EQ(w.write("ab", 2), 2u);
    }
    ro_std_file_stream r(dir / "f");
    r.seek(5, seek_where::beg);
    EXPECT_EQ(r.size(), 10u);
    EXPECT_EQ(r.tell(), 5u);
    EXPECT_EQ(r.left(), 5u);
    std::uint8_t rest[8] = {};
    EXPECT_EQ(r.read(rest, 8), 5u);
    EXPECT_EQ(std::memcmp(rest, "ab789", 5), 0);
    // The end of a file does not make the stream invalid.
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(r.left(), 0u);

    // A write that the device refuses reports false.
    wo_std_file_stream full("/dev/full");
    if (full.valid()) {
        // On Linux this device fails writes as if the disk were full. The text is 64 KiB, long
        // enough not to sit whole in a small buffer with the error still unseen.
        EXPECT_FALSE(full.write_string(std::string(1 << 16, 'x')));
    }
    // The folder does not exist, so the file cannot be created; writing to such a stream must
    // return false.
    wo_std_file_stream nowhere(dir / "no/such/folder/f");
    EXPECT_FALSE(nowhere.write_string("x"));
}
