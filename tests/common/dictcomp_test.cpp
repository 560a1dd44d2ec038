#include "common/dictcomp.h"

#include "test_support.h"

#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

TEST(dictcomp, bits_indexes_and_lengths) {
    const std::uint8_t data[2] = {0x05, 0x00};
    dictcomp d(data, 0, 16, 3);
    d.current_bit = 2;
    EXPECT_TRUE(d.peek_bit());
    EXPECT_EQ(d.current_bit, 2);
    d.current_bit = 1;
    EXPECT_EQ(d.read_dict_index(), -1);
    EXPECT_EQ(d.current_bit, 1);
    d.current_bit = 0;
    // 1, then the three index bits 0 1 0, first read most significant.
    EXPECT_EQ(d.read_dict_index(), 2);
    EXPECT_EQ(d.current_bit, 4);

    // Run lengths: bits written least significant first.
    struct {
        std::uint32_t bits;
        bool flag;
        std::int32_t length;
        std::int32_t consumed;
    } cases[] = {
        {0b0, true, 0, 1},
        {0b01, true, 1, 2},
        {0b011, true, 2, 3},
        {0b1010111, true, 3 + 5, 7},
        {0b100000001111u, true, 4 + 1, 12},
        {0b100000001111u, false, 11, 12},
    };
    for (const auto &c : cases) {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(c.bits), static_cast<std::uint8_t>(c.bits >> 8), 0, 0};
        dictcomp r(bytes, 0, 32, 8);
        EXPECT_EQ(r.read_length(c.flag, true), c.length);
        EXPECT_EQ(r.current_bit, 0);
        EXPECT_EQ(r.read_length(c.flag, false), c.length);
        EXPECT_EQ(r.current_bit, c.consumed);
    }
}

TEST(dictcomp, literal_runs_at_any_bit) {
    // Bits 1 1 1 0 then 000 give a run of 3; placed so that the bytes start at bit 16, then at bit 12.
    struct {
        std::vector<std::uint8_t> data;
        std::int32_t start;
    } cases[] = {
        {{0x00, 0x0E, 0xBA, 0xDC, 0xFE, 0x00}, 9},
        {{0xE0, 0xA0, 0xCB, 0xED, 0x0F}, 5},
    };
    for (const auto &c : cases) {
        dictcomp d(c.data.data(), c.start, 40, 8);
        std::uint8_t out[8] = {};
        const std::int32_t room = 3;
        EXPECT_EQ(d.read_bytes(out, room, true), 3);
        EXPECT_EQ(out[0], 0xBA);
        EXPECT_EQ(out[1], 0xDC);
        EXPECT_EQ(out[2], 0xFE);
        EXPECT_EQ(d.current_bit, c.start + 7 + 24);
    }
}

TEST(dictcomp, refuses_a_run_larger_than_the_room) {
    test::captured_log log;
    // 1 1 1 1 then eight bits 16: length 20 with the flag.
    const std::uint8_t data[4] = {0x8F, 0x00, 0x00, 0x00};
    dictcomp d(data, 0, 32, 8);
    std::uint8_t out[16];
    const std::int32_t room = 16;
    EXPECT_EQ(d.read_bytes(out, room, true), -1);
    EXPECT_EQ(d.current_bit, 12);
    EXPECT_EQ(log.count("Can't decompress: unsufficent memory (needed: 0x14 vs provided 0x10)"), 1);
}

TEST(dictcomp, never_reads_past_the_end_of_the_stream) {
    // A decode loop as the resource reader drives it, over two bytes kept in a buffer of exactly
    // that size: the index bits after bit 9 lie past the end, so the decode fails there.
    {
        const std::vector<std::uint8_t> data = {0x00, 0x0A};
        dictcomp d(data.data(), 0, 16, 8);
        std::uint8_t out[16];
        std::int32_t room = sizeof(out);
        int steps = 0;
        while (!d.failed && d.current_bit < d.end_bit && steps++ < 100) {
            if (d.read_dict_index() >= 0) {
                continue;
            }
            const std::int32_t got = d.read_bytes(out, room, true);
            if (got < 0) {
                break;
            }
            room -= got;
        }
        EXPECT_TRUE(d.failed);
        EXPECT_LE(d.current_bit, d.end_bit);
    }
    // Each read that would pass the end fails and leaves the position alone.
    const std::uint8_t one[1] = {0xFF};
    dictcomp bits(one, 6, 8, 8);
    EXPECT_EQ(bits.read_bits(3), 0u);
    EXPECT_TRUE(bits.failed);
    EXPECT_EQ(bits.current_bit, 6);
    dictcomp index(one, 0, 8, 8);
    EXPECT_EQ(index.read_dict_index(), -1); // a 1 bit, but only 7 of the 8 index bits follow
    EXPECT_TRUE(index.failed);
    EXPECT_EQ(index.current_bit, 0);
    dictcomp at_end(one, 8, 8, 8);
    EXPECT_FALSE(at_end.peek_bit());
    EXPECT_EQ(at_end.read_length(true, false), -1);
    EXPECT_TRUE(at_end.failed);

    // Bits 1 1 1 0 0 0 0 announce a run of 3 bytes; only 1 byte and 1 bit follow.
    test::captured_log log;
    const std::uint8_t run[2] = {0x07, 0x80};
    dictcomp d(run, 0, 16, 8);
    std::uint8_t out[8];
    const std::int32_t room = 8;
    EXPECT_EQ(d.read_bytes(out, room, true), -1);
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(log.count("Can't decompress: a run of 0x3 bytes goes past the end of the stream"), 1) << log.text();
}
