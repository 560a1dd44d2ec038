// The drawer's exact command lists: coordinate mapping, rectangles and their blending, straight
// lines as rectangles, polygons, blits with masks, tiling and source-size clamping, text through
// a fake glyph atlas, clipping, uploads and texture blits.

#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/fbs_font.h"
#include "services/window/fbs_link.h"
#include "support/fake_fbs_lookup.h"
#include "support/graphics_command_text.h"
#include "support/guest_bitmap_record.h"
#include "support/recording_graphics_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro::epoc {
namespace {

using drivers::graphics_command_builder;
using lines = std::vector<std::string>;
namespace rec = bitmap_record;

// Handles appear as decimal numbers in the recorded command text, so expectations have to spell
// them the same way.
std::string h(std::uint64_t handle) { return std::to_string(handle); }

using test::fake_fbs_lookup;

// Writes down the calls the drawer makes instead of building glyphs, and keeps just enough state,
// a texture handle and a built size, for the drawer to decide whether to initialise, rebuild or
// reuse the atlas.
struct fake_atlas : font_atlas_port {
    // 0 means that no texture exists yet.
    std::uint64_t handle = 0;
    std::int32_t size = 0;
    lines calls;
    std::uint64_t texture() const override { return handle; }
    std::int32_t built_size() const override { return size; }
    void init(adapter::font_file_adapter_base *, std::uint32_t face, char16_t first, std::uint32_t count, std::int32_t s,
        std::int32_t second) override {
        // Remembering the size lets a later draw compare it with the size it wants: equal sizes
        // reuse the atlas, different ones lead to a rebuild. The adapter is not touched, so the
        // null one from fake_font will do.
        size = s;
        calls.push_back("init face " + std::to_string(face) + " from " + std::to_string(first) + " count " +
                        std::to_string(count) + " size " + std::to_string(s) + "," + std::to_string(second));
    }
    void free(drivers::graphics_driver *) override {
        // Only the texture goes away; the old size stays until the next init replaces it.
        handle = 0;
        calls.push_back("free");
    }
    void draw_text(const std::u16string &text, const rect &box, std::int32_t alignment, drivers::graphics_driver *,
        drivers::graphics_command_builder *, float scale, const std::vector<glyph_scale> &scales, bool alpha_write,
        std::int32_t extra) override {
        // A texture exists once glyphs have been drawn.
        handle = 77;
        // Scales are cut to three characters, so 1.0f, printed as 1.000000, reads as 1.0. The list
        // of glyph scales must hold at least one entry, as its first is read without a check.
        calls.push_back("draw " + std::to_string(text.size()) + " chars box " + test::text_of(box) + " align " +
                        std::to_string(alignment) + " scale " + std::to_string(scale).substr(0, 3) + " scales " +
                        std::to_string(scales.size()) + "x" + std::to_string(scales[0].x).substr(0, 3) + "," +
                        std::to_string(scales[0].y).substr(0, 3) + " alpha " + std::to_string(alpha_write) +
                        " extra " + std::to_string(extra));
    }
};

// The design height (12) and the matched size (9) differ on purpose: the number that turns up in
// the atlas calls tells which of them the drawer used.
struct fake_font : fbs_font_object {
    bool scalable = true;
    std::int16_t height = 12;
    std::int32_t second = 9;
    fake_atlas glyphs;
    adapter::font_file_adapter_base *adapter() const override { return nullptr; }
    bool is_scalable() const override { return scalable; }
    std::uint32_t face_index() const override { return 2; }
    std::int16_t pixel_height() const override { return height; }
    std::int32_t second_size() const override { return second; }
    font_atlas_port &atlas() override { return glyphs; }
};

// The drawers of a test share one builder and one cache, so commands pile up in the builder until
// drawn() takes them, and a texture made for one drawer is found again by the next.
class gdi_drawer : public ::testing::Test {
protected:
    test::recording_graphics_driver driver;
    test::bitmap_record_store records;
    // The port refers to records, and the cache points at both the port and the records' memory,
    // so the three have to be declared in this order.
    test::bitmap_store_port port{records};
    bitmap_cache cache{&port, epoc94, &records.memory};
    graphics_command_builder builder;

    fake_fbs_lookup fbs;

    // Each call gives a fresh drawer, so no clip or other drawer state passes from one expectation
    // to the next. Every drawer made here can ask the fake server about objects.
    gdi_command_drawer drawer(vec2 position = {}, float scale = 1.0f, common::region clip = {},
        bool alpha_write = false, std::uint16_t filter = 1) {
        return gdi_command_drawer(
            &driver, &builder, &cache, filter, position, scale, std::move(clip), alpha_write, &fbs);
    }
    lines drawn() {
        lines out = test::text_of(builder);
        // Taking the list empties the builder, so the next expectation sees only its own commands.
        // The text has to be made first, as nothing is left to read afterwards.
        builder.retrieve_command_list();
        return out;
    }
    // Style 1 is solid, which the drawer may turn into rectangles; other styles go to the driver
    // as lines.
    static gdi_store_command line(vec2 a, vec2 b, vec2 pen, std::uint8_t style = 1) {
        gdi_store_command c;
        c.kind = gdi_store_command_kind::line;
        c.payload.line = {{{10, 20, 30, 255}}, style, a, b, pen};
        return c;
    }
    // The flags pass through unchanged. A reference made from an address needs the matching record
    // flag, or it is not read as a record.
    static gdi_store_command blit(const gdi_bitmap_ref &source, const gdi_bitmap_ref &mask, rect dest, rect source_rect,
        std::uint32_t flags) {
        gdi_store_command c;
        c.kind = gdi_store_command_kind::bitmap_blit;
        c.payload.bitmap_blit = {source, mask, dest, source_rect, 0, 0, flags};
        return c;
    }
    // An address names a guest record directly, while the overload below names a server object,
    // whose record is asked for at drawing time.
    static gdi_bitmap_ref ref(std::uint32_t address) {
        gdi_bitmap_ref r;
        r.address = address;
        return r;
    }
    static gdi_bitmap_ref ref(ref_count_object *object) {
        gdi_bitmap_ref r;
        r.object = object;
        return r;
    }
    // The lines without the cache's uploads into the builder (each with the swizzle that may
    // follow it).
    static lines after_uploads(const lines &all) {
        // Whether a blit uploads depends on what earlier cases have already cached. Dropping the
        // uploads lets each case list only the commands of the blit itself.
        lines out;
        for (std::size_t i = 0; i < all.size(); i++) {
            if (all[i].rfind("upload ", 0) == 0) {
                // Only a swizzle directly behind an upload belongs to it. The ones that the drawer
                // sets around a masked blit must stay, since the cases check them.
                if (i + 1 < all.size() && all[i + 1].rfind("swizzle ", 0) == 0) {
                    i++;
                }
                continue;
            }
            out.push_back(all[i]);
        }
        return out;
    }
};

const gdi_colour red{{200, 10, 20, 255}};

TEST_F(gdi_drawer, rectangles_map_truncating_and_blend_by_kind) {
    struct rect_case {
        gdi_store_command_kind kind;
        rect area;
        vec2 position;
        float scale;
        lines want;
    };
    // Both corners are mapped and truncated toward zero, and the size is their difference. At
    // scale 1.5, x from -3 to 2 becomes -4.5 to 3 and then -4 to 3, a width of 7. In the last case
    // 4 to 5 at scale 0.5 becomes 2 to 2, so neither a rectangle nor its blending is emitted.
    const std::vector<rect_case> cases = {
        // trunc(16.5) = 16, trunc(19.5) = 19, trunc(1.5) = 1, trunc(4.5) = 4.
        {gdi_store_command_kind::fill_rect, {1, 1, 2, 2}, {10, 0}, 1.5f, {"brush 200,10,20,255", "rect 16,1,3,3"}},
        {gdi_store_command_kind::fill_rect, {-3, -1, 5, 3}, {0, 0}, 1.5f, {"brush 200,10,20,255", "rect -4,-1,7,4"}},
        {gdi_store_command_kind::xor_rect, {0, 0, 4, 4}, {2, 3}, 1.0f,
            {"brush 200,10,20,255", "feature 3 on", "blend 0,0,9,7,1,0", "rect 2,3,4,4", "feature 3 off"}},
        {gdi_store_command_kind::blend_rect, {0, 0, 4, 4}, {0, 0}, 2.0f,
            {"brush 200,10,20,255", "feature 3 on", "blend 0,0,2,3,0,3", "rect 0,0,8,8", "feature 3 off"}},
        // A zero-width rectangle would cover the whole target if it reached the driver.
        {gdi_store_command_kind::fill_rect, {5, 5, 0, 9}, {0, 0}, 1.0f, {"brush 200,10,20,255"}},
        {gdi_store_command_kind::blend_rect, {4, 4, 1, 1}, {0, 0}, 0.5f, {"brush 200,10,20,255"}},
    };
    for (const auto &c : cases) {
        // The blending kinds must switch feature 3 off again after their rectangle, or a plain
        // fill that follows would be blended as well.
        drawer(c.position, c.scale).draw_command(gdi_store_command::rect_fill(c.kind, red, c.area));
        EXPECT_EQ(drawn(), c.want) << test::text_of(c.area) << " at scale " << c.scale;
    }
}

TEST_F(gdi_drawer, solid_straight_lines_become_rectangles_on_their_pixels) {
    // Each case gives the commands that follow the brush. At scale 1, x from 0 to 10 has centres
    // 0.5 to 10.5 and a reach of 0.5, so 11 pixels are covered: both ends count.
    struct line_case {
        const char *name;
        vec2 a, b, pen;
        float scale;
        std::uint8_t style;
        lines want;
    };
    // A straight solid line covers the target pixels whose centres lie in the pen's rectangle
    // swept between the centres of its end pixels: at scale s, window pixel x has its centre at
    // (x + 0.5) s, and the pen reaches half its size times s either way. Other lines go to the
    // driver, which runs them between the pixels' centres.
    const std::vector<line_case> cases = {
        // x: centres 1 .. 21, reach 1: pixels 0..21; y: centre 11: rows 10 and 11.
        {"horizontal at scale 2", {0, 5}, {10, 5}, {1, 1}, 2.0f, 1, {"rect 0,10,22,2"}},
        {"horizontal at scale 1", {0, 5}, {10, 5}, {1, 1}, 1.0f, 1, {"rect 0,5,11,1"}},
        {"backwards", {10, 5}, {0, 5}, {1, 1}, 1.0f, 1, {"rect 0,5,11,1"}},
        {"slanted thick pen", {0, 0}, {7, 3}, {3, 3}, 1.0f, 1, {"pen 1", "line 0,0 7,3"}},
        // x: centre 4.5, reach 1.5: columns 3..5; y: centres 6.5 .. 12.5: rows 5..13.
        {"vertical thick pen", {4, 6}, {4, 12}, {3, 3}, 1.0f, 1, {"rect 3,5,3,9"}},
        {"vertical at scale 2", {1, 0}, {1, 4}, {1, 1}, 2.0f, 1, {"rect 2,0,2,10"}},
        // Centre (5.25, 5.25); reach 1.5 across, 3 down: columns 4..6, rows 2..7.
        {"a point", {3, 3}, {3, 3}, {2, 4}, 1.5f, 1, {"rect 4,2,3,6"}},
        {"dotted", {0, 5}, {10, 5}, {1, 1}, 2.0f, 2, {"pen 2", "line 0,10 20,10"}},
    };
    for (const auto &c : cases) {
        // Swapping the ends must not change the result, which is why the backwards case expects
        // the same rectangle as the forward one.
        drawer({}, c.scale).draw_command(line(c.a, c.b, c.pen, c.style));
        // The colour is set first for every line, whichever way it is then drawn, so it is added
        // here once for all cases.
        lines want = {"brush 10,20,30,255"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(drawn(), want) << c.name;
    }
}

// A solid outline: its straight edges are one-pixel lines like any other, each run of slanted
// edges one outline of the driver's.
TEST_F(gdi_drawer, solid_outlines_draw_straight_edges_as_rectangles) {
    // Five points make four edges, the last one leading back to the start. Each edge includes both
    // of its end pixels, so x from 2 to 8 is 7 wide and neighbouring edges share their corner
    // pixel.
    const vec2 box[] = {{2, 3}, {8, 3}, {8, 6}, {2, 6}, {2, 3}};
    drawer().draw_command(gdi_store_command::polygon(red, 1, box, 5));
    // The pen is set once ahead of the edges, even when all of them turn into rectangles.
    EXPECT_EQ(drawn(), (lines{"brush 200,10,20,255", "pen 1", "rect 2,3,7,1", "rect 8,3,1,4", "rect 2,6,7,1",
                           "rect 2,3,1,4"}));
    // The first two edges are slanted and form one run, the third is vertical, and the fourth
    // starts a new run. There is no edge from the last point back to the first.
    const vec2 mixed[] = {{0, 0}, {4, 2}, {6, 5}, {6, 9}, {1, 12}};
    drawer({1, 0}, 2.0f).draw_command(gdi_store_command::polygon(red, 1, mixed, 5));
    // The vertical edge has its x centre at (6 + 1 + 0.5) x 2 = 15 with a reach of 1, so columns
    // 14 and 15; its y centres run from 11 to 19, so rows 10 to 19. The run after it starts again
    // from the shared point, (14, 18).
    EXPECT_EQ(drawn(), (lines{"brush 200,10,20,255", "pen 1", "polygon 2,0 10,4 14,10", "rect 14,10,2,10",
                           "polygon 14,18 4,24"}));
}

TEST_F(gdi_drawer, polygons_map_every_point_and_pass_null_for_none) {
    const vec2 points[] = {{0, 0}, {3, 1}, {1, 3}};
    // The position is added before scaling: (3, 1) becomes ((3 + 1) x 2, (1 + 2) x 2) = (8, 6).
    drawer({1, 2}, 2.0f).draw_command(gdi_store_command::polygon(red, 3, points, 3));
    EXPECT_EQ(drawn(), (lines{"brush 200,10,20,255", "pen 3", "polygon 2,4 8,6 4,10"}));
    // An outline without points still reaches the driver, with a null pointer and a count of 0, so
    // the mapping must not read a first point.
    drawer().draw_command(gdi_store_command::polygon(red, 1, nullptr, 0));
    EXPECT_EQ(drawn(), (lines{"brush 200,10,20,255", "pen 1", "polygon null 0"}));
}

TEST_F(gdi_drawer, alpha_writes_set_their_blending_before_every_command) {
    // The same drawer takes both commands. That shows the blending is set again for each command
    // and not once per drawer, so a command that changed it cannot affect the next.
    auto d = drawer({}, 1.0f, {}, true);
    d.draw_command(gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, red, {0, 0, 2, 2}));
    // A default command draws nothing, yet it still gets the blending setup in front.
    d.draw_command(gdi_store_command{});
    EXPECT_EQ(drawn(), (lines{"feature 3 on", "blend 0,0,2,1,0,1", "brush 200,10,20,255", "rect 0,0,2,2",
                           "feature 3 on", "blend 0,0,2,1,0,1"}));
}

TEST_F(gdi_drawer, blits_resolve_textures_sizes_masks_and_tiles) {
    // All four bitmaps are 6 by 4 and differ in display mode and depth. The drawer picks the
    // blending and the mask handling from these.
    const std::uint32_t source = records.make_plain({6, 4, 11, 32}, 0x40);
    const std::uint32_t alpha_source = records.make_plain({6, 4, 13, 32}, 0x40);
    const std::uint32_t grey_mask = records.make_plain({6, 4, 4, 8}, 0x40);
    const std::uint32_t flat_mask = records.make_plain({6, 4, 1, 1}, 0x40);
    // The handle numbers follow the order of creation, so these names hold only while the cases
    // first use the records in the order source, alpha, grey, flat. A case moved or inserted can
    // shift them.
    const std::string S = h(drivers::bitmap_handle_bit | 1); // textures in the order the cases first use them
    const std::string A = h(drivers::bitmap_handle_bit | 2);
    const std::string G = h(drivers::bitmap_handle_bit | 3);
    const std::string F = h(drivers::bitmap_handle_bit | 4);
    // Each texture that is drawn, mask included, gets its filter set before the blit. The 1 is the
    // filter that drawer() passes by default.
    const auto filters = [](const std::string &t) { return lines{"filter " + t + " mag 1", "filter " + t + " min 1"}; };
    const auto cat = [](std::initializer_list<lines> parts) {
        lines out;
        for (const auto &p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct blit_case {
        const char *name;
        gdi_store_command command;
        bool alpha_write;
        lines want;
    };
    // Cases run at scale 2. The destination is scaled, but the source rect stays in bitmap pixels.
    // A destination size of 0 is filled in for each axis alone: width 0 takes the source rect's 3
    // and becomes 6, while height 5 becomes 10. At source size, 9 by 3 is cut to the bitmap's 6 by
    // 3, drawn over a white fill of the whole destination.
    const std::vector<blit_case> cases = {
        {"whole bitmap when both sizes are 0", blit(ref(source), {}, {2, 3, 0, 0}, {}, blit_source_is_record), false,
            cat({filters(S), {"bitmap " + S + " mask 0 dest 4,6,12,8 src 0,0,0,0 origin 0,0 angle 0 flags 8"}})},
        {"destination from the source rect", blit(ref(source), {}, {0, 0, 0, 5}, {1, 1, 3, 2}, blit_source_is_record),
            false, cat({filters(S), {"bitmap " + S + " mask 0 dest 0,0,6,10 src 1,1,3,2 origin 0,0 angle 0 flags 8"}})},
        {"source size beyond the bitmap shows white",
            blit(ref(source), {}, {1, 1, 10, 10}, {0, 0, 9, 3}, blit_source_is_record | blit_at_source_size), false,
            cat({{"brush 255,255,255,255", "rect 2,2,20,20"}, filters(S),
                {"bitmap " + S + " mask 0 dest 2,2,12,6 src 0,0,6,3 origin 0,0 angle 0 flags 8"}})},
        {"alpha target drops blending for premultiplied sources",
            blit(ref(alpha_source), {}, {0, 0, 6, 4}, {0, 0, 6, 4}, blit_source_is_record), true,
            cat({{"feature 3 on", "blend 0,0,2,1,0,1", "feature 3 off"}, filters(A),
                {"bitmap " + A + " mask 0 dest 0,0,12,8 src 0,0,6,4 origin 0,0 angle 0 flags 8"}})},
        {"grey mask blends by its value",
            blit(ref(source), ref(grey_mask), {0, 0, 6, 4}, {0, 0, 6, 4},
                blit_source_is_record | blit_mask_is_record | blit_invert_mask),
            false,
            cat({{"feature 3 on", "blend 0,0,2,3,0,3"}, filters(S), filters(G),
                {"bitmap " + S + " mask " + G + " dest 0,0,12,8 src 0,0,6,4 origin 0,0 angle 0 flags 0",
                    "feature 3 off"}})},
        {"other masks act through their red channel",
            blit(ref(source), ref(flat_mask), {0, 0, 6, 4}, {0, 0, 6, 4},
                blit_source_is_record | blit_mask_is_record | blit_invert_mask),
            false,
            cat({{"feature 3 on", "blend 0,0,2,3,0,0", "swizzle " + F + " 0,1,2,0"}, filters(S), filters(F),
                {"bitmap " + S + " mask " + F + " dest 0,0,12,8 src 0,0,6,4 origin 0,0 angle 0 flags 10",
                    "feature 3 off", "swizzle " + F + " 0,1,2,3"}})},
        {"the same into an alpha target",
            blit(ref(source), ref(flat_mask), {0, 0, 6, 4}, {0, 0, 6, 4}, blit_source_is_record | blit_mask_is_record),
            true,
            cat({{"feature 3 on", "blend 0,0,2,1,0,1", "feature 3 on", "blend 0,0,2,3,0,3",
                     "swizzle " + F + " 0,1,2,0"},
                filters(S), filters(F),
                {"bitmap " + S + " mask " + F + " dest 0,0,12,8 src 0,0,6,4 origin 0,0 angle 0 flags 8",
                    "feature 3 off", "swizzle " + F + " 0,1,2,3"}})},
        {"tiles repeat and clamp again",
            blit(ref(source), {}, {0, 0, 20, 20}, {0, 0, 20, 20}, blit_source_is_record | blit_tile), false,
            cat({filters(S), {"wrap " + S + " 0 1", "wrap " + S + " 1 1",
                                 "bitmap " + S + " mask 0 dest 0,0,40,40 src 0,0,20,20 origin 0,0 angle 0 flags 8",
                                 "wrap " + S + " 0 0", "wrap " + S + " 1 0"}})},
    };
    for (const auto &c : cases) {
        // The cache outlives the drawer of each case, so a texture made in an early case is used
        // again in later ones. A swizzle or wrap mode changed for one blit therefore has to be put
        // back after it, as the expected lists show.
        drawer({}, 2.0f, {}, c.alpha_write).draw_command(c.command);
        // Uploads are filtered out here and checked as a count after the loop.
        EXPECT_EQ(after_uploads(drawn()), c.want) << c.name;
    }
    // Every record was uploaded once, when first seen.
    EXPECT_EQ(driver.created.size(), 4u);
}

TEST_F(gdi_drawer, blits_of_server_bitmaps_draw_the_record_the_server_gives) {
    // The two records differ in size, so the size in the drawn command tells which one was used.
    const std::uint32_t old_record = records.make_plain({2, 2, 11, 32}, 0x40);
    const std::uint32_t newest = records.make_plain({5, 3, 11, 32}, 0x40);
    ref_count_object replaced;
    // The fake server finds records by the object's address. It answers with the 5 by 3 record,
    // though the command names only the object.
    fbs.records[&replaced] = records.host(newest);
    // With both sizes 0 the destination comes from the resolved record, so 5,3 in the expected
    // command proves that the server's answer was used.
    drawer().draw_command(blit(ref(&replaced), {}, {0, 0, 0, 0}, {}, 0));
    const lines all = drawn();
    // The handle is read from the driver after the draw, because the texture does not exist before
    // the cache first meets the record.
    const std::string t = h(driver.created.at(0));
    EXPECT_EQ(all.back(), "bitmap " + t + " mask 0 dest 0,0,5,3 src 0,0,0,0 origin 0,0 angle 0 flags 8");
    // 5 x 3 pixels of 4 bytes make 60, and the row length is counted in pixels. The upload stands
    // ahead of the blit in the same list, so the texture is filled before it is drawn.
    EXPECT_EQ(all.front(), "upload " + t + " bytes 60 size 5,3 row 5");

    // A server object that is not a bitmap resolves to nothing, and so does every object
    // without a server; the blit still goes out.
    fake_font not_a_bitmap;
    // Handle 0 stands for a bitmap that could not be resolved. These blits give their own
    // destination size, since there is no bitmap to take one from.
    const lines nothing = {
        "filter 0 mag 1", "filter 0 min 1", "bitmap 0 mask 0 dest 1,1,4,4 src 0,0,0,0 origin 0,0 angle 0 flags 8"};
    drawer().draw_command(blit(ref(&not_a_bitmap), {}, {1, 1, 4, 4}, {}, 0));
    EXPECT_EQ(drawn(), nothing);
    // Built without the last argument, this drawer has no server to ask. The object still has its
    // entry in the fake lookup, but nothing reads it.
    gdi_command_drawer(&driver, &builder, &cache, 1, {}, 1.0f, {}, false)
        .draw_command(blit(ref(&replaced), {}, {1, 1, 4, 4}, {}, 0));
    EXPECT_EQ(drawn(), nothing);

    // A texture handle in the command is drawn as it is.
    gdi_store_command given = blit(ref(old_record), {}, {0, 0, 2, 2}, {}, blit_source_is_record);
    // The handle takes precedence over the record that the same command names.
    given.payload.bitmap_blit.source_texture = 555;
    drawer().draw_command(given);
    EXPECT_EQ(drawn(), (lines{"filter 555 mag 1", "filter 555 min 1",
                           "bitmap 555 mask 0 dest 0,0,2,2 src 0,0,0,0 origin 0,0 angle 0 flags 8"}));
    // Just the server's record was ever turned into a texture; the old one was neither looked up
    // nor uploaded.
    EXPECT_EQ(driver.created.size(), 1u);
}

TEST_F(gdi_drawer, text_goes_through_the_atlas_rebuilt_for_a_new_outline_size) {
    fake_font outline;
    const char16_t hello[] = u"Hello";
    // The font and the number of characters vary; text, box and alignment stay the same, so any
    // change in the recorded calls comes from the font or the drawer.
    const auto text = [&](ref_count_object *font, std::size_t n) {
        return gdi_store_command::text(red, hello, n, {1, 2, 30, 10}, 1, font);
    };
    // Two draws at the same scale must share one init. The third, at scale 2, wants size 9 x 2 =
    // 18, so the atlas is freed and built anew, even though it draws no characters.
    drawer({}, 1.0f).draw_command(text(&outline, 5));
    drawer({}, 1.0f).draw_command(text(&outline, 5));
    drawer({}, 2.0f, {}, true).draw_command(text(&outline, 0));
    // Glyphs and advances both come from the size the font was matched at (its token, 9 here,
    // not the design height of 12), times the scale.
    EXPECT_EQ(outline.glyphs.calls,
        (lines{"init face 2 from 32 count 223 size 9,9", "draw 5 chars box 1,2,30,10 align 1 scale 1.0 scales 1x1.0,1.0 alpha 0 extra 9",
            "draw 5 chars box 1,2,30,10 align 1 scale 1.0 scales 1x1.0,1.0 alpha 0 extra 9", "free",
            "init face 2 from 32 count 223 size 18,18",
            "draw 0 chars box 2,4,60,20 align 1 scale 1.0 scales 1x1.0,1.0 alpha 1 extra 18"}));

    // Bitmap glyphs keep their size and are scaled as quads.
    fake_font bitmap_font;
    // A font that cannot be scaled builds its atlas at its pixel height of 12, whatever the scale.
    // Going to scale 2 therefore causes no second init; the scale goes to draw_text instead, and
    // the extra value stays 0.
    bitmap_font.scalable = false;
    drawer({}, 1.0f).draw_command(text(&bitmap_font, 2));
    drawer({}, 2.0f).draw_command(text(&bitmap_font, 2));
    EXPECT_EQ(bitmap_font.glyphs.calls,
        (lines{"init face 2 from 32 count 223 size 12,9", "draw 2 chars box 1,2,30,10 align 1 scale 1.0 scales 1x1.0,1.0 alpha 0 extra 0",
            "draw 2 chars box 2,4,60,20 align 1 scale 2.0 scales 1x2.0,2.0 alpha 0 extra 0"}));

    // Without a font only the colour is set.
    builder.retrieve_command_list();
    drawer().draw_command(text(nullptr, 5));
    EXPECT_EQ(drawn(), (lines{"brush 200,10,20,255"}));
}

TEST_F(gdi_drawer, clip_commands_meet_the_drawing_clip) {
    // The drawing clip covers x 10 to 50 and y 10 to 40. It is already in shifted window units, so
    // the drawer's position is added to the clip commands but not to this.
    const common::region window{{rect(10, 10, 40, 30)}};
    gdi_store_command inside;
    inside.kind = gdi_store_command_kind::clip_to_rect;
    inside.payload.clip_rect = {{0, 0, 20, 20}};
    gdi_store_command outside = inside;
    // Shifted by (15, 15) this starts at 115 and misses the window. The empty meeting has to hide
    // everything, so a scissor of zero size is set; lifting the clip would show everything.
    outside.payload.clip_rect = {{100, 100, 5, 5}};
    gdi_store_command reset;
    reset.kind = gdi_store_command_kind::clip_reset;
    // Shifted, the second rectangle spans 45 to 65 by 35 to 55 and is cut at the window's edge to
    // 5 by 5. Two rectangles do not fit one scissor, so they go out as a region.
    const gdi_store_command two = gdi_store_command::clip_region({rect(0, 0, 5, 5), rect(30, 20, 20, 20)});

    // One drawer runs all four commands to show that each clip meets the drawing clip and not the
    // clip before it: the region still shows after the empty one. The reset then returns to the
    // window, (10, 10, 40, 30) doubled to 20,20,80,60.
    auto d = drawer({15, 15}, 2.0f, window);
    d.draw_command(inside);
    d.draw_command(outside);
    d.draw_command(two);
    d.draw_command(reset);
    EXPECT_EQ(drawn(), (lines{// (15, 15)-(35, 35) within the window, scaled by the builder
                           "feature 2 on", "feature 1 off", "scissor 30,30,40,40",
                           // nothing until the next clip command
                           "feature 1 off", "feature 2 on", "scissor 0,0,0,0",
                           "clip_region x2.00 15,15,5,5 45,35,5,5", "feature 2 on", "feature 1 off",
                           "scissor 20,20,80,60"}));

    // Without a drawing clip, a reset lifts all clipping.
    drawer().draw_command(reset);
    EXPECT_EQ(drawn(), (lines{"feature 1 off", "feature 2 off"}));
}

TEST_F(gdi_drawer, uploads_copy_their_buffer_and_texture_blits_premultiply) {
    gdi_store_command upload;
    upload.kind = gdi_store_command_kind::bitmap_upload;
    // 4 x 3 pixels of 4 bytes make the 48 bytes of the upload.
    auto held = std::make_shared<std::vector<std::uint8_t>>(48, 0x5A);
    // Texture 9 receives the pixels and texture 4 is the one it replaces, which is destroyed
    // first. The data pointer is a bare one and owns nothing.
    upload.payload.bitmap_upload = {9, 4, held->data(), held->size(), {4, 3}, 4, {0, 1, 2, 5}, 1};
    // The command shares ownership of the buffer, so the bare pointer in its payload stays valid
    // for as long as the command is kept.
    upload.keep_alive = held;
    gdi_store_command texture;
    texture.kind = gdi_store_command_kind::texture_blit;
    texture.payload.texture_blit = {12, {1, 1, 5, 5}, 8};

    gdi_store_command_segment segment;
    segment.add_command(upload);
    segment.add_command(gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, red, {0, 0, 1, 1}));
    segment.add_command(texture);
    // Only the uploads of the segment are carried out. The fill and the texture blit around them
    // must leave no trace in the list.
    drawer().upload_segment_bitmaps(segment);
    const lines upload_lines = {"destroy 4", "upload 9 bytes 48 size 4,3 row 4", "swizzle 9 0,1,2,5"};
    EXPECT_EQ(drawn(), upload_lines);

    // Drawing the segment runs the commands in their stored order, uploads included, so the same
    // upload lines come first again.
    drawer({}, 2.0f).draw_segment(segment);
    lines want = upload_lines;
    // The fill runs before any blending is set. The texture blit turns feature 3 on for itself and
    // off afterwards, and its destination (1, 1, 5, 5) doubles to 2,2,10,10.
    want.insert(want.end(), {"brush 200,10,20,255", "rect 0,0,2,2", "feature 3 on", "blend 0,0,0,3,0,3",
                                "filter 12 mag 1", "filter 12 min 1",
                                "bitmap 12 mask 0 dest 2,2,10,10 src 0,0,0,0 origin 0,0 angle 0 flags 8",
                                "feature 3 off"});
    EXPECT_EQ(drawn(), want);
    // The list had its own copy; the command still holds its pixels.
    EXPECT_EQ(held->at(47), 0x5A);
}

} // namespace
} // namespace ulmaro::epoc
