#include "common/chunkyseri.h"

#include "test_support.h"

#include <cstring>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

struct kernel_object {
    std::string name;
    std::u16string title;
    std::uint64_t id = 0;
    std::uint32_t a = 0, b = 0, c = 0;

    bool absorb(chunkyseri &s) {
        auto sec = s.section("KernelObject", 1, 1);
        if (sec.version <= 0) {
            return false;
        }
        s.absorb_string(name);
        s.absorb(id);
        s.absorb(a);
        s.absorb(b);
        s.absorb(c);
        s.absorb_u16string(title);
        return s.do_marker("end", 0xABCD) && !s.failed;
    }
};

std::vector<std::uint8_t> save(kernel_object &o) {
    chunkyseri measure(nullptr, 0, chunkyseri_mode::measuring);
    o.absorb(measure);
    std::vector<std::uint8_t> buf(measure.used_size());
    chunkyseri write(buf.data(), buf.size(), chunkyseri_mode::writing);
    EXPECT_TRUE(o.absorb(write));
    EXPECT_EQ(write.cursor, write.end);
    return buf;
}

} // namespace

TEST(chunkyseri, measures_writes_and_reads_back) {
    kernel_object o{"twelve chars", u"tt", 0x1122334455667788ull, 1, 2, 3};
    const auto buf = save(o);
    // Name, version, string count and bytes, 8-byte value, three words, the UTF-16 string, the marker.
    EXPECT_EQ(buf.size(), 12u + 2 + 4 + 12 + 8 + 12 + 4 + 4 + 2);
    EXPECT_EQ(std::memcmp(buf.data(), "KernelObject\x01\x00\x0c\x00\x00\x00twelve chars", 30), 0);

    kernel_object back;
    auto copy = buf;
    chunkyseri read(copy.data(), copy.size(), chunkyseri_mode::reading);
    ASSERT_TRUE(back.absorb(read));
    EXPECT_EQ(back.name, o.name);
    EXPECT_EQ(back.title, o.title);
    EXPECT_EQ(back.id, o.id);
    EXPECT_EQ(back.c, 3u);
}

TEST(chunkyseri, short_state_fails_and_reads_nothing_from_the_wrong_place) {
    kernel_object o{"name", u"title", 7, 1, 2, 3};
    const auto full = save(o);
    // Every cut of the state fails visibly instead of yielding wrong values.
    for (std::size_t cut = 0; cut < full.size(); cut++) {
        auto buf = std::vector<std::uint8_t>(full.begin(), full.begin() + cut);
        kernel_object back;
        test::captured_log log;
        chunkyseri read(buf.data(), buf.size(), chunkyseri_mode::reading);
        EXPECT_FALSE(back.absorb(read)) << cut;
        if (cut > 14 + 4 + 4) {
            EXPECT_EQ(back.name, "name");
        }
        if (back.c != 0) {
            EXPECT_EQ(back.c, 3u);
        }
    }

    // A value that does not fit leaves the later, fitting ones unread.
    std::uint8_t four[4] = {1, 2, 3, 4};
    chunkyseri s(four, 4, chunkyseri_mode::reading);
    std::uint64_t big = 99;
    std::uint32_t small = 0;
    s.absorb(big);
    s.absorb(small);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(big, 99u);
    EXPECT_EQ(small, 0u);
}

TEST(chunkyseri, string_counts_are_bounded_by_the_bytes_left) {
    struct {
        std::vector<std::uint8_t> bytes;
        bool wide;
        bool failed;
        std::size_t length;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, true, 3},
        {{0x02, 0x00, 0x00, 0x00, 'a'}, false, true, 3},
        {{0x01, 0x00, 0x00, 0x00, 'a'}, false, false, 1},
        {{0x00, 0x00, 0x00, 0x00}, false, false, 0},
        {{0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, true, true, 3},
        {{0x02, 0x00, 0x00, 0x00, 'a', 0, 'b'}, true, true, 3},
        {{0x01, 0x00, 0x00, 0x00, 'a', 0}, true, false, 1},
    };
    for (auto &c : cases) {
        chunkyseri s(c.bytes.data(), c.bytes.size(), chunkyseri_mode::reading);
        std::string narrow = "old";
        std::u16string wide = u"old";
        if (c.wide) {
            s.absorb_u16string(wide);
            EXPECT_EQ(wide.size(), c.length);
        } else {
            s.absorb_string(narrow);
            EXPECT_EQ(narrow.size(), c.length);
        }
        EXPECT_EQ(s.failed, c.failed);
    }
}

TEST(chunkyseri, writing_a_value_that_does_not_fit_is_flagged) {
    std::uint8_t buf[4] = {};
    chunkyseri s(buf, 4, chunkyseri_mode::writing);
    std::uint64_t big = 1;
    std::uint32_t small = 0x04030201;
    s.absorb(big);
    EXPECT_EQ(s.cursor, s.begin);
    s.absorb(small);
    EXPECT_EQ(s.cursor, s.end);
    EXPECT_EQ(buf[0], 1);
    EXPECT_TRUE(s.failed);
}

TEST(chunkyseri, sections_and_markers) {
    test::captured_log log;
    std::uint8_t buf[16];
    chunkyseri w(buf, sizeof(buf), chunkyseri_mode::writing);
    EXPECT_EQ(w.section("Obj", 1, 3).version, 3);
    EXPECT_TRUE(w.do_marker("m", 0x1234));
    const auto used = w.used_size();

    chunkyseri r1(buf, used, chunkyseri_mode::reading);
    EXPECT_EQ(r1.section("Obj", 1, 1).version, -1);
    EXPECT_EQ(log.count("Chunk section Obj has version that is not in range (1-1)"), 1);
    chunkyseri r2(buf, used, chunkyseri_mode::reading);
    const auto sec = r2.section("Obj", 1, 3);
    EXPECT_EQ(sec.version, 3);
    EXPECT_EQ(sec.position, buf + 5);
    EXPECT_FALSE(r2.do_marker("m", 0x1235));
    EXPECT_EQ(log.count("Marker failed for m (4661 vs 4660)"), 1);

    const std::string before = log.text();
    chunkyseri r3(buf, used, chunkyseri_mode::reading);
    EXPECT_EQ(r3.section("Obk", 1, 3).version, -1);
    EXPECT_EQ(r3.cursor, buf);
    EXPECT_EQ(log.text(), before);

    // A marker past the end of the state fails.
    chunkyseri r4(buf, 5, chunkyseri_mode::reading);
    EXPECT_EQ(r4.section("Obj", 1, 3).version, 3);
    EXPECT_FALSE(r4.do_marker("m", 0x1234));
}
