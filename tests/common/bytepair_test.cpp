#include "common/bytepair.h"

#include "test_support.h"

#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

std::vector<std::uint8_t> decode(const std::vector<std::uint8_t> &page, std::uint32_t capacity, std::int32_t &result) {
    std::vector<std::uint8_t> out(capacity);
    result = bytepair_decompress(out.data(), capacity, page.data(), static_cast<std::uint32_t>(page.size()));
    out.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return out;
}

std::vector<std::uint8_t> bitmap_page(int pairs, int marked) {
    std::vector<std::uint8_t> page = {static_cast<std::uint8_t>(pairs), 0xFF};
    std::vector<std::uint8_t> bitmap(32, 0);
    for (int t = 0; t < marked; t++) {
        bitmap[(0x80 + t) >> 3] |= static_cast<std::uint8_t>(1 << ((0x80 + t) & 7));
    }
    page.insert(page.end(), bitmap.begin(), bitmap.end());
    for (int t = 0; t < marked; t++) {
        page.push_back(0x41);
        page.push_back(static_cast<std::uint8_t>(0x42 + t % 20));
    }
    page.push_back(0x80 + 39);
    return page;
}

} // namespace

TEST(bytepair, decodes_pages) {
    struct {
        std::vector<std::uint8_t> page;
        std::uint32_t capacity;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {{0x00, 0x41, 0x42, 0x43}, 4096, {0x41, 0x42, 0x43}},
        {{0x01, 0xFF, 0x80, 0x41, 0x42, 0x80, 0x80, 0x43, 0xFF, 0x80}, 4096, {0x41, 0x42, 0x41, 0x42, 0x43, 0x80}},
        {{0x02, 0xFF, 0x80, 0x41, 0x42, 0x81, 0x80, 0x80, 0x81}, 4096, {0x41, 0x42, 0x41, 0x42}},
        {{0x01, 0xFF, 0x80, 0x41, 0x42, 0x80, 0x80}, 3, {0x41, 0x42, 0x41}},
        // An escape that is the last data byte ends the page.
        {{0x01, 0xFF, 0x80, 0x41, 0x42, 0x43, 0xFF}, 4096, {0x43}},
        {bitmap_page(40, 40), 4096, {0x41, 0x42 + 39 % 20}},
    };
    for (const auto &c : cases) {
        std::int32_t result;
        EXPECT_EQ(decode(c.page, c.capacity, result), c.expected) << test::to_hex(c.page.data(), c.page.size());
        EXPECT_EQ(result, static_cast<std::int32_t>(c.expected.size()));
    }
}

TEST(bytepair, refuses_malformed_pages) {
    test::captured_log log;
    struct {
        std::vector<std::uint8_t> page;
        std::int32_t result;
    } cases[] = {
        {bitmap_page(40, 39), 0},
        {{}, -1},
        {{0x01}, -1},
        {{0x02, 0xFF, 0x80, 0x41}, -1},
        {{0x20, 0xFF, 0x01}, -1},
        // Cyclic tokens: 80 = 81 x and 81 = 80 y.
        {{0x02, 0xFF, 0x80, 0x81, 0x41, 0x81, 0x80, 0x42, 0x80}, -1},
    };
    for (const auto &c : cases) {
        std::int32_t result;
        decode(c.page, 4096, result);
        EXPECT_EQ(result, c.result) << test::to_hex(c.page.data(), c.page.size());
    }
}

TEST(bytepair, random_pages_never_overrun) {
    for (std::uint32_t seed = 0; seed < 2000; seed++) {
        auto page = test::random_bytes(1 + seed % 300, seed);
        if (seed % 3 == 0) {
            page[0] = static_cast<std::uint8_t>(seed % 32);
        }
        std::vector<std::uint8_t> out(4096 + 16, 0xEE);
        const auto r = bytepair_decompress(out.data(), 4096, page.data(), static_cast<std::uint32_t>(page.size()));
        EXPECT_LE(r, 4096);
        for (int i = 4096; i < 4096 + 16; i++) {
            ASSERT_EQ(out[i], 0xEE);
        }
    }
}

namespace {

std::vector<std::uint8_t> block(const std::vector<std::vector<std::uint8_t>> &pages) {
    std::vector<std::uint8_t> b(8, 0);
    b.push_back(static_cast<std::uint8_t>(pages.size()));
    b.push_back(0);
    for (const auto &p : pages) {
        b.push_back(static_cast<std::uint8_t>(p.size()));
        b.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    }
    for (const auto &p : pages) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

} // namespace

TEST(bytepair_reader, reads_blocks_and_offsets) {
    test::captured_log log;
    auto b = block({{}, {0x00, 0x41, 0x42, 0x43, 0x44}});
    auto second = block({{0x00, 0x45}});
    b.insert(b.end(), second.begin(), second.end());
    ro_buf_stream s(b.data(), b.size());
    bytepair_reader r(&s);
    std::vector<std::uint8_t> out(8192);
    EXPECT_EQ(r.read_pages(out.data(), 8192), 4);
    EXPECT_EQ(log.count("Buffer is null! Size: 0"), 1);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "ABCD");
    EXPECT_EQ(r.index().page_sizes, (std::vector<std::uint16_t>{0, 5}));
    // The stream is left at the next block.
    EXPECT_EQ(r.read_pages(out.data(), 8192), 1);
    EXPECT_EQ(out[0], 0x45);

    auto sized = block({std::vector<std::uint8_t>(20), std::vector<std::uint8_t>(30)});
    ro_buf_stream s2(sized.data(), sized.size());
    bytepair_reader r2(&s2);
    EXPECT_EQ(r2.page_offsets(100), (std::vector<std::uint32_t>{114, 134, 164}));
}

TEST(bytepair_reader, truncated_blocks_fail) {
    test::captured_log log;
    const auto full = block({{0x00, 0x41, 0x42}, {0x00, 0x43, 0x44}});
    for (std::size_t cut = 0; cut < full.size(); cut++) {
        std::vector<std::uint8_t> b(full.begin(), full.begin() + cut);
        ro_buf_stream s(b.data(), b.size());
        bytepair_reader r(&s);
        std::vector<std::uint8_t> out(8192);
        EXPECT_EQ(r.read_pages(out.data(), 8192), -1) << cut;
    }
}
