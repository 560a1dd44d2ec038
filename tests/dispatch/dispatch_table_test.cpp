// The dispatch table as data: its census against the published row counts, the numbers without
// a row, lookups by name, argument layouts, and what the rows not built yet answer.

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <set>
#include <string>
#include <typeindex>

#include "../bridge/bridge_fixture.h"
#include "dispatch/dispatch_table.h"
#include "support/captured_log.h"

using namespace ulmaro;
using dispatch::dispatch_table;

namespace {

const dispatch_table &table() {
    return dispatch_table::get();
}

// The signature shapes the rows use, by result class (a 32-bit word result is "word"), each
// with the number of distinct signatures of that shape; a P is a guest pointer, whether the row
// takes it as a typed address or as a span, and resolves it for the extent it uses. The shapes
// are the published ones but where a row's host function takes a word the published rows take
// as a pointer, or the reverse: media handles are words (the published rows pass them as
// ptr<void>, but a handle is no pointer), so signatures that differed only in them are one
// (word(WW) 8 becomes 7, word(WWW) 7 becomes 3, word(WWWW) 6 becomes 5, word(WWP) 15 becomes 13,
// word(WPWW) and word(WWPWW) go), and a few rows take as a pointer what the published rows take
// as a word, or the reverse (void(WP) 8 becomes 9, void(WWP) 12 becomes 13, void(WWW) 7 becomes
// 6, word(WPWP) and word(WWPWP) 2 become 3, word(WWWWPW) becomes word(WWWWPP)).
const std::map<std::string, int> &published_shapes() {
    static const std::map<std::string, int> shapes = {
        {"void()", 1}, {"void(F)", 1}, {"void(P)", 3}, {"void(W)", 2}, {"void(FF)", 1}, {"void(WB)", 1},
        {"void(WF)", 3}, {"void(WP)", 9}, {"void(WW)", 4}, {"void(FFF)", 1}, {"void(WFF)", 2},
        {"void(WPP)", 1}, {"void(WWF)", 2}, {"void(WWP)", 13}, {"void(WWW)", 6}, {"void(BBBB)", 1},
        {"void(FFFF)", 1}, {"void(WFFF)", 2}, {"void(WWBP)", 1}, {"void(WWPP)", 4}, {"void(WWPW)", 1},
        {"void(WWWB)", 1}, {"void(WWWP)", 6}, {"void(WWWW)", 6}, {"void(WFFFF)", 2}, {"void(WPPPP)", 1},
        {"void(WWFFW)", 1}, {"void(WWWPP)", 1}, {"void(WWWWW)", 2}, {"void(FFFFFF)", 1}, {"void(WWWBPP)", 1},
        {"void(WWWBWW)", 1}, {"void(WWWWWF)", 1}, {"void(WWWWWW)", 2}, {"void(PWWWWWW)", 2},
        {"void(WWPPPWB)", 1}, {"void(WWPWWWP)", 1}, {"void(WWWPPPP)", 1}, {"void(WWWWWWP)", 1},
        {"void(WWWWWWW)", 2}, {"void(WPWWWWWW)", 2}, {"void(WWWFPPPP)", 1}, {"void(WWWWWWWP)", 1},
        {"void(WWWWWWWW)", 1}, {"void(WWWWWWWWB)", 1}, {"void(WWWWWWWWP)", 1}, {"word()", 2}, {"word(P)", 1},
        {"word(W)", 7}, {"word(WP)", 2}, {"word(WW)", 7}, {"word(WPP)", 2}, {"word(WWL)", 1},
        {"word(WWP)", 13}, {"word(WWW)", 3}, {"word(WPWB)", 1}, {"word(WPWP)", 3}, {"word(WWPP)", 3},
        {"word(WWPW)", 2}, {"word(WWWP)", 4}, {"word(WWWW)", 5}, {"word(WFFFF)", 1}, {"word(WPPWP)", 1},
        {"word(WWPPW)", 1}, {"word(WWPWP)", 3}, {"word(WWWPP)", 1}, {"word(WWWPW)", 1}, {"word(WWWWP)", 1},
        {"word(WWWWW)", 3}, {"word(WWWWPP)", 1}, {"word(WWWWWW)", 1}, {"word(WFFFFFF)", 1},
        {"word(WPWPWWW)", 1}, {"word(WWFFWWW)", 1}, {"word(WFFFFFFW)", 1}, {"word(FFFFFFFFP)", 1},
        {"word(FFFFFFFFFFFFFFFFP)", 1}, {"bool(W)", 1}, {"bool(WWWF)", 1}, {"float(W)", 1}, {"float(WW)", 1},
        {"float(WWW)", 1},
    };
    return shapes;
}

std::string result_class(std::string_view shape) {
    const std::string result(shape.substr(0, shape.find('(')));
    const std::string params(shape.substr(shape.find('(')));
    const bool word = result == "int" || result == "unsigned" || result == "ptr";
    return (word ? std::string("word") : result) + params;
}

struct range {
    std::uint32_t first;
    std::uint32_t last;
    int entries;
    bool named;
};

constexpr range ranges[] = {
    {0x1, 0x6, 6, false}, {0x20, 0x53, 47, false}, {0x60, 0x74, 14, false}, {0x80, 0x9c, 25, false},
    {0xa0, 0xa5, 6, false}, {0xb0, 0xb1, 2, false}, {0xc0, 0xc2, 3, false}, {0xd0, 0xe3, 20, false},
    {0x1000, 0x1012, 4, false}, {0x1100, 0x1211, 246, true}, {0x1400, 0x145d, 91, true},
};

}  // namespace

TEST(dispatch_table_test, census_matches_the_published_rows) {
    EXPECT_TRUE(table().duplicates().empty());
    ASSERT_EQ(table().entries().size(), 464u);

    std::map<std::string, int> results;
    std::map<std::string, std::set<std::type_index>> signatures_by_shape;
    std::set<std::type_index> signatures;
    std::set<std::string> names;
    int no_parameters = 0;
    int register_only = 0;
    int with_stack = 0;
    for (const auto &[number, entry] : table().entries()) {
        results[std::string(entry.shape.substr(0, entry.shape.find('(')))]++;
        signatures.insert(entry.signature);
        signatures_by_shape[result_class(entry.shape)].insert(entry.signature);
        if (entry.name) {
            names.insert(entry.name);
        }
        const std::size_t count = entry.layouts.size();
        (count == 0 ? no_parameters : count <= 4 ? register_only : with_stack)++;
    }
    EXPECT_EQ(results, (std::map<std::string, int>{
                           {"void", 273}, {"int", 121}, {"unsigned", 52}, {"bool", 9}, {"float", 3}, {"ptr", 6}}));
    EXPECT_EQ(names.size(), 337u);
    EXPECT_EQ(signatures.size(), 182u);
    EXPECT_EQ(no_parameters, 20);
    EXPECT_EQ(register_only, 382);
    EXPECT_EQ(with_stack, 62);

    std::map<std::string, int> shapes;
    for (const auto &[shape, distinct] : signatures_by_shape) {
        shapes[shape] = static_cast<int>(distinct.size());
    }
    for (const auto &[shape, count] : published_shapes()) {
        EXPECT_EQ(shapes[shape], count) << shape;
    }
    for (const auto &[shape, count] : shapes) {
        EXPECT_TRUE(published_shapes().contains(shape)) << shape << " x" << count;
    }

    for (const range &r : ranges) {
        SCOPED_TRACE(std::to_string(r.first));
        int entries = 0;
        for (std::uint32_t n = r.first; n <= r.last; n++) {
            if (const dispatch::import_func *entry = table().find(n)) {
                entries++;
                EXPECT_EQ(entry->name != nullptr, r.named) << n;
            }
        }
        EXPECT_EQ(entries, r.entries);
    }
}

TEST(dispatch_table_test, numbers_without_a_row_are_not_found) {
    const std::uint32_t empty[] = {0x0, 0x7, 0x2d, 0x3e, 0x3f, 0x45, 0x4e, 0x67, 0x6a, 0x6c, 0x70, 0x84, 0x89, 0x8b,
        0x1001, 0x100f, 0x1112, 0x112a, 0x112b, 0x116a, 0x116e, 0x116f, 0x118e, 0x1190, 0x1193, 0x1196, 0x11b0,
        0x11b3, 0x11b5, 0x11bc, 0x11dc, 0x11df, 0x11e1, 0x1212, 0x13ff, 0x140d, 0x1439, 0x143e, 0x145e,
        0xC10000};
    for (const std::uint32_t n : empty) {
        EXPECT_EQ(table().find(n), nullptr) << std::hex << n;
    }
}

TEST(dispatch_table_test, names_match_whole_and_by_case) {
    EXPECT_EQ(table().find_by_name("eglGetError"), 0x110eu);
    EXPECT_EQ(table().find_by_name("glFrustumf"), 0x1140u);
    EXPECT_EQ(table().find_by_name("vguComputeWarpQuadToQuad"), 0x1455u);
    EXPECT_EQ(table().find_by_name("eglQueryProfilingDataNOK"), 0x1459u);
    for (const char *miss : {"eglgeterror", "EGLGETERROR", "eglGetErro", "eglGetError ", "", "egl"}) {
        EXPECT_FALSE(table().find_by_name(miss).has_value()) << miss;
    }
    EXPECT_STREQ(table().name_of(0x1119), "glActiveTexture");
    EXPECT_EQ(table().name_of(0x24), nullptr);
    EXPECT_EQ(table().name_of(0x1112), nullptr);
}

TEST(dispatch_table_test, layouts_follow_the_parameter_count) {
    using hle::arg_kind;
    const dispatch::import_func *warp = table().find(0x1455);
    ASSERT_NE(warp, nullptr);
    ASSERT_EQ(warp->layouts.size(), 17u);
    for (std::size_t k = 0; k < 17; k++) {
        const hle::arg_layout expected = k < 4 ? hle::arg_layout{arg_kind::gpr, static_cast<std::int64_t>(k)}
                                               : hle::arg_layout{arg_kind::stack, static_cast<std::int64_t>(4 * (k - 4))};
        EXPECT_EQ(warp->layouts[k].kind, expected.kind) << k;
        EXPECT_EQ(warp->layouts[k].index, expected.index) << k;
    }
    // The one 64-bit parameter takes r2 and r3.
    const dispatch::import_func *seek = table().find(0x2c);
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ(seek->shape, "int(WWL)");
    EXPECT_EQ(seek->layouts[2].kind, arg_kind::gpr);
    EXPECT_EQ(seek->layouts[2].index, 2);
    for (const auto &[number, entry] : table().entries()) {
        for (const hle::arg_layout &layout : entry.layouts) {
            EXPECT_NE(layout.kind, arg_kind::fpr) << number;
        }
    }
}

namespace {

// What a stub row leaves in r0 (r0 held `before`).
std::uint32_t stub_answer(std::uint32_t number, std::string_view shape, std::uint32_t before) {
    const std::string result(shape.substr(0, shape.find('(')));
    if (result == "void") {
        return before;
    }
    if (result == "int" && number >= 0x20 && number <= 0xe3) {
        return static_cast<std::uint32_t>(-5);
    }
    if (number >= 0x144d && number <= 0x1455) {
        return 0xF000;
    }
    return 0;
}

}  // namespace

TEST(dispatch_table_test, stub_rows_answer_their_defaults_and_log_once) {
    test::bridge_machine guest;
    guest.set_stack(std::vector<std::uint32_t>(16, 0));
    int stubs = 0;
    for (const auto &[number, entry] : table().entries()) {
        if (!entry.stub) {
            continue;
        }
        stubs++;
        SCOPED_TRACE(number);
        test::captured_log log;
        constexpr std::uint32_t before = 0xDEADBEEF;
        guest.cpu()->set_reg(0, before);
        entry.func(nullptr, guest.pr, guest.cpu());
        EXPECT_EQ(guest.cpu()->get_reg(0), stub_answer(number, entry.shape, before));
        const std::string expected =
            "Unimplemented dispatch function " + (entry.name ? std::string(entry.name) : std::to_string(number));
        EXPECT_EQ(log.messages(), std::vector<std::string>{expected});
    }
    // The rows built so far: the screen and miscellaneous calls, the EGL calls, the OpenGL ES
    // calls both versions share (state, texture images, buffers, clears and draws), the OpenGL ES
    // 1.1 and 2.0 calls, the PCM stream and clip player calls, the camera, text input and image
    // calls, the OpenVG context calls, the OpenVG paint, path and VGU shape calls, the OpenVG
    // image, mask, font and VGU warp calls, the tone player calls, the video player calls and the
    // TLS calls.
    EXPECT_EQ(stubs, 0);
}
