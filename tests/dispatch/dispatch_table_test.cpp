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
// with the number of distinct signatures of that shape; a P is a guest span, which the row
// resolves for the extent it uses. Two screen rows take guest addresses
// where the published rows have host pointers, since they read data whose extent other
// arguments give over all of it: the rectangles of 0x1 (void(WWWP) becomes void(WWWW)) and the
// pixels of 0x5 (void(WWPWWWP) becomes void(WWWWWWP)); so does eglCreatePbufferSurface (0x1103),
// whose attribute list is read pair by pair up to its terminator (word(WWP) becomes word(WWW)),
// as are the lists of eglChooseConfig (word(WPPWP) becomes word(WWWWP), its configuration array
// too) and eglCreateContext (word(WWWP) becomes word(WWWW)); the configuration array of
// eglGetConfigs (word(WPWP) becomes word(WWWP)), the profiling array of eglQueryProfilingDataNOK
// (word(WWPWP) becomes word(WWWWP)) and the name of eglGetProcAddress (word(P) becomes word(W)),
// and the OpenGL ES calls with name, value and pixel arrays, whose extent a count or an image
// size gives (glGenTextures void(WP) becomes void(WW), glGetTexParameteriv void(WWP) becomes
// void(WWW), glTexImage2D void(WWWWWWWWP) becomes void(WWWWWWWWW), glBufferData void(WWPW)
// becomes void(WWWW), glCompressedTexImage2D void(WWWWWWWP) becomes void(WWWWWWWW)), the
// OpenGL ES 1.1 vector calls, which check the values their parameter names before reading
// (glLoadMatrixf void(P) becomes void(W), glFogfv void(WP) becomes void(WW), glLightfv void(WWP)
// becomes void(WWW), glGetPointerv void(WP) becomes void(WW)), and the
// OpenVG calls with arrays (vgSetfv to vgGetiv, the object parameter vectors and the matrix
// calls), whose extent the count or the call gives, and the path and VGU calls with segment,
// coordinate, point and output arrays (vgAppendPathData void(WWPP) becomes void(WWWW),
// vgModifyPathCoords void(WWWP) becomes void(WWWW), vgPathBounds void(WPPPP) becomes
// void(WWWWW), vgPointAlongPath void(WWWFPPPP) becomes void(WWWFWWWW), vguPolygon word(WPWB)
// becomes word(WWWB)), whose extent the segments or the count gives, and the OpenGL ES 2.0 calls
// with strings, arrays and result buffers (glShaderSource void(WWPP) becomes void(WWWW),
// glGetShaderiv void(WWP) becomes void(WWW), glGetActiveUniform void(WWWPPPP) becomes
// void(WWWWWWW), glReadPixels void(WWWWWWP) becomes void(WWWWWWW), glUniformMatrix4fv void(WWBP)
// becomes void(WWBW), glGetUniformLocation word(WP) becomes word(WW)); so do the OpenVG image, glyph and warp calls,
// whose pixel data, glyph vectors, index and adjustment arrays and matrix the size, stride and
// count give (vgImageSubData void(WPWWWWWW) becomes void(WWWWWWWW), vgWritePixels
// void(PWWWWWW) becomes void(WWWWWWW), vgSetGlyphToPath void(WWWBPP) becomes void(WWWBWW),
// vgSetGlyphToImage void(WWWPP) becomes void(WWWWW), vgDrawGlyphs void(WWPPPWB) becomes
// void(WWWWWWB), the warps word(F...FP) become word(F...FW)). The entered text (0xa1, void(WPP)
// becomes void(WWW)) and the image data and pixels (0xb0 word(WPWP) becomes word(WWWP), 0xb1 word(WPWPWWW) becomes
// word(WWWWWWW)). The TLS calls take their descriptors' addresses and resolve each record's whole
// data themselves (0xc0 word(WPP) becomes word(WWW), 0xc2 word(WWWPP) becomes word(WWWWW)).
const std::map<std::string, int> &published_shapes() {
    static const std::map<std::string, int> shapes = {
        {"void()", 1}, {"void(F)", 1}, {"void(W)", 5}, {"void(FF)", 1}, {"void(WB)", 1},
        {"void(WF)", 3}, {"void(WP)", 1}, {"void(WW)", 12}, {"void(FFF)", 1}, {"void(WFF)", 2},
        {"void(WWF)", 2}, {"void(WWW)", 20}, {"void(BBBB)", 1}, {"void(FFFF)", 1},
        {"void(WFFF)", 2}, {"void(WWWB)", 1}, {"void(WWBW)", 1},
        {"void(WWWW)", 17}, {"void(WFFFF)", 2}, {"void(WWFFW)", 1},
        {"void(WWWWW)", 4}, {"void(FFFFFF)", 1}, {"void(WWWBWW)", 2},
        {"void(WWWWWF)", 1}, {"void(WWWWWW)", 2}, {"void(WWWWWWB)", 1},
        {"void(WWWWWWP)", 1}, {"void(WWWWWWW)", 6},
        {"void(WWWFWWWW)", 1}, {"void(WWWWWWWW)", 4},
        {"void(WWWWWWWWB)", 1}, {"void(WWWWWWWWW)", 1},
        {"word()", 2}, {"word(W)", 8}, {"word(WP)", 1}, {"word(WW)", 9}, {"word(WPP)", 1},
        {"word(WWL)", 1}, {"word(WWP)", 13}, {"word(WWW)", 9}, {"word(WPWW)", 1}, {"word(WWPP)", 3},
        {"word(WWPW)", 2}, {"word(WWWB)", 1}, {"word(WWWP)", 5}, {"word(WWWW)", 7}, {"word(WFFFF)", 1},
        {"word(WWPWP)", 1}, {"word(WWPWW)", 1},
        {"word(WWPPW)", 1}, {"word(WWWPW)", 1}, {"word(WWWWP)", 3}, {"word(WWWWW)", 4}, {"word(WWWWPW)", 1},
        {"word(WWWWWW)", 1}, {"word(WFFFFFF)", 1}, {"word(WWWWWWW)", 1}, {"word(WWFFWWW)", 1},
        {"word(WFFFFFFW)", 1}, {"word(FFFFFFFFW)", 1}, {"word(FFFFFFFFFFFFFFFFW)", 1},
        {"bool(W)", 1}, {"bool(WWWF)", 1},
        {"float(W)", 1}, {"float(WW)", 1}, {"float(WWW)", 1},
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
    EXPECT_EQ(signatures.size(), 189u);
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
