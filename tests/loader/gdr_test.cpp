// GDR font stores of both layouts from make_resources.py: glyph bits and
// metrics, missing glyphs, coverage, typefaces, family names and failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cvt.h"
#include "common/stream.h"
#include "fixture_facts.h"
#include "loader/gdr.h"

using namespace ulmaro;
using loader::gdr::file_store;

namespace {

// The bytes and the stream are gone when this returns, so the tests can look only at what the
// reader has put into the store.
bool read_store(const std::string &name, file_store &store) {
    const auto data = test::fixture_bytes(name);
    common::ro_buf_stream stream(data.data(), data.size());
    return loader::read_gdr_store(stream, store);
}

// Returns a pointer into the store, or null when no font has the uid. The store has to outlive it.
const loader::gdr::font_bitmap *font(const file_store &store, std::uint32_t uid) {
    for (const auto &f : store.font_bitmaps) {
        if (f.uid == uid) {
            return &f;
        }
    }
    return nullptr;
}

// Section ranges include both ends, so a section from 0x20 to 0x7E holds 0x5F glyphs and code 0x41
// is at index 0x21. at() throws if a section has fewer glyphs than its range promises.
const loader::gdr::glyph *glyph(const loader::gdr::font_bitmap &f, std::uint32_t code) {
    for (const auto &s : f.sections) {
        if (code >= s.start && code <= s.end) {
            return &s.glyphs.at(code - s.start);
        }
    }
    return nullptr;
}

// The glyph's pixels as rows of 0 and 1 joined by /; "-" when it has none set.
std::string rows_of(const std::vector<std::uint32_t> &bitmap, int width, int height) {
    // Rows are packed with no padding between them, lowest bit first in each 32-bit word. At width
    // 10, the pixel x = 2, y = 3 is bit 32, the lowest bit of the second word.
    std::string rows;
    bool any = false;
    for (int y = 0; y < height; y++) {
        if (y != 0) {
            rows += '/';
        }
        for (int x = 0; x < width; x++) {
            const std::size_t bit = static_cast<std::size_t>(y * width + x);
            const bool on = (bitmap.at(bit / 32) >> (bit % 32)) & 1;
            any |= on;
            rows += on ? '1' : '0';
        }
    }
    // A glyph of zero width or height also comes out as "-", because no pixel is ever visited.
    return any ? rows : "-";
}

std::uint32_t hex(const std::string &s) {
    return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16));
}

} // namespace

TEST(gdr, glyphs_metrics_and_coverage) {
    const auto glyphs = test::facts_of("gdr_glyph");
    // facts_of gives an empty list when the facts file cannot be opened, and the loop below would
    // then pass without checking anything.
    ASSERT_GT(glyphs.size(), 10u);
    for (const auto &f : glyphs) {
        file_store store;
        ASSERT_TRUE(read_store(f[0], store)) << f[0];
        const auto *bitmap = font(store, hex(f[1]));
        ASSERT_TRUE(bitmap) << f[1];
        const auto *g = glyph(*bitmap, hex(f[2]));
        ASSERT_TRUE(g) << f[2];
        const int width = std::stoi(f[3]), height = std::stoi(f[4]);
        const auto &m = bitmap->metric_of(*g);
        // The advance less both side adjustments is the glyph's width: 10 - 1 - 2 = 7. A glyph
        // with a negative metric index is held to something else, that its two adjustments cancel
        // out.
        EXPECT_EQ(m.move - m.left_adjust - m.right_adjust, g->metric_index < 0 ? m.move : width) << f[0] << " " << f[2];
        // Rounds the pixel count up to whole 32-bit words: 7 by 9 is 63 bits and needs two, 5 by
        // 13 is 65 and needs three.
        EXPECT_EQ(bitmap->bitmap_of(*g).size(), (static_cast<std::size_t>(width) * height + 31) / 32) << f[0] << " " << f[2];
        EXPECT_EQ(rows_of(bitmap->bitmap_of(*g), width, height), f[5]) << f[0] << " " << f[2];
    }
    for (const auto &f : test::facts_of("gdr_metric")) {
        file_store store;
        ASSERT_TRUE(read_store(f[0], store));
        const auto *bitmap = font(store, hex(f[1]));
        const auto &m = bitmap->metric_of(*glyph(*bitmap, hex(f[2])));
        // The vector lists the metrics in the order of the fact's columns, which start at its
        // fourth field.
        EXPECT_EQ((std::vector<int>{m.ascent, m.height, m.left_adjust, m.move, m.right_adjust}),
            (std::vector<int>{std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])}))
            << f[0] << " " << f[2];
    }
    for (const auto &f : test::facts_of("gdr_coverage")) {
        file_store store;
        ASSERT_TRUE(read_store(f[0], store));
        const auto *bitmap = font(store, hex(f[1]));
        // Facts carry the first two coverage words; the other two must be zero in these stores.
        EXPECT_EQ(bitmap->coverage[0], hex(f[2])) << f[1];
        EXPECT_EQ(bitmap->coverage[1], hex(f[3])) << f[1];
        EXPECT_EQ(bitmap->coverage[2], 0u);
        EXPECT_EQ(bitmap->coverage[3], 0u);
    }
}

TEST(gdr, typefaces_and_family_names) {
    for (const auto &f : test::facts_of("gdr_family")) {
        file_store store;
        ASSERT_TRUE(read_store(f[0], store)) << f[0];
        // Facts are split at white space, so an empty name could not be written as a field of its
        // own and "-" takes its place.
        EXPECT_EQ(common::utf16_to_utf8(store.family_name), f[1] == "-" ? "" : f[1]) << f[0];
    }
    for (const auto &f : test::facts_of("gdr_typeface")) {
        file_store store;
        ASSERT_TRUE(read_store(f[0], store));
        const auto &t = store.typefaces.at(std::stoul(f[1]));
        EXPECT_EQ(t.style, std::stoul(f[2])) << f[0] << " " << f[1];
        // A typeface refers to its bitmaps by index into the store's list, not by uid. The uids
        // are joined in the typeface's own order as lower-case hex, such as "1a,2b", so a change
        // of order fails too.
        std::string uids;
        std::uint32_t coverage = 0;
        for (const std::size_t i : t.font_bitmaps) {
            uids += (uids.empty() ? "" : ",") + fmt::format("{:x}", store.font_bitmaps.at(i).uid);
            coverage |= store.font_bitmaps[i].coverage[0];
        }
        EXPECT_EQ(uids, f[3]) << f[0] << " " << f[1];
        // The typeface's first coverage word must be the union of the same word in its bitmaps.
        EXPECT_EQ(t.coverage[0], coverage);
    }

    file_store store;
    ASSERT_TRUE(read_store("gdr/store.gdr", store));
    EXPECT_EQ(store.texts, std::vector<std::u16string>{u"A text"});
    // Strictly rising uids mean that the list is sorted and holds no duplicate.
    for (std::size_t i = 1; i < store.font_bitmaps.size(); i++) {
        EXPECT_LT(store.font_bitmaps[i - 1].uid, store.font_bitmaps[i].uid);
    }
    EXPECT_EQ(store.typefaces[0].name, u"SansPlain9");
}

TEST(gdr, corrupt_and_truncated_stores_fail) {
    const auto failing = test::facts_of("gdr_fails");
    ASSERT_GE(failing.size(), 7u);
    for (const auto &f : failing) {
        file_store store;
        EXPECT_FALSE(read_store(f[0], store)) << f[0];
    }
    for (const char *name : {"gdr/store.gdr", "gdr/store40.gdr"}) {
        const auto whole = test::fixture_bytes(name);
        // Tries each cut below 400 bytes, then goes on to 400, 731, 1062 and so forth to keep the
        // run short. The full length is left out, as an uncut store has to load.
        for (std::size_t n = 0; n < whole.size(); n += (n < 400 ? 1 : 331)) {
            common::ro_buf_stream stream(whole.data(), n);
            file_store store;
            EXPECT_FALSE(loader::read_gdr_store(stream, store)) << name << " cut at " << n;
        }
    }
}

// Glyph tables cost a few bytes a glyph and the bitmaps up to kilobytes: missing glyphs share
// one blank bitmap, glyphs decoded from the same data share theirs (the stores that would
// decode far past their size are among the failing ones above), and no store's bitmaps pass
// the bound its size sets.
TEST(gdr, bitmaps_follow_the_size_of_the_file) {
    const auto shared = test::facts_of("gdr_bitmaps");
    ASSERT_GE(shared.size(), 4u);
    for (const auto &f : shared) {
        file_store store;
        ASSERT_TRUE(read_store(f[0], store)) << f[0];
        const auto *bitmap = font(store, hex(f[1]));
        ASSERT_TRUE(bitmap) << f[1];
        // Counts the distinct bitmaps kept for the font, which is how sharing shows, while the
        // sections below still add up to 65536 glyphs.
        EXPECT_EQ(bitmap->bitmaps.size(), std::stoul(f[2])) << f[0] << " " << f[1];
        std::size_t glyphs = 0;
        for (const auto &section : bitmap->sections) {
            glyphs += section.glyphs.size();
        }
        EXPECT_EQ(glyphs, 0x10000u) << f[0];
        std::uint64_t bytes = 0;
        for (const auto &pixels : bitmap->bitmaps) {
            // Each element is a 32-bit word, hence four bytes. The limit grows in line with the
            // file's size, plus a fixed allowance that leaves room for small files.
            bytes += pixels.size() * 4;
        }
        EXPECT_LE(bytes, loader::max_decoded_per_file_byte * test::fixture_bytes(f[0]).size() + loader::decoded_allowance);
    }
}
