// The OpenGL drawing handlers on llvmpipe, compared with pictures that a small CPU model of the
// expected drawing computes here, and the built-in and upscale shaders.

#include "common/path.h"
#include "drivers/graphics/backend/ogl/fb_ogl.h"
#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "drivers/graphics/shader_metadata.h"
#include "graphics_driver_test.h"
#include "support/captured_log.h"
#include "support/shader_data_folder.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

namespace fs = std::filesystem;

// The shader tests at the end list this source folder directly, so a shader file added there joins
// their loops, though the file counts they expect then have to change with it.
const fs::path resources_source = fs::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources";

// Both sizes divide evenly by the scales used below: a 4x4 bitmap stretched over the screen gives
// blocks of exactly 16 x 12 pixels, which the expected pictures compute with plain integer
// division.
constexpr int W = 64;
constexpr int H = 48;

// The drawing tests' host: a 64x48 screen that starts cleared to black.
struct drawing : ::testing::Test {
    // Members are built in this order and destroyed in reverse. The shader folder and the context
    // exist before the driver is made from the context's factory, and the driver goes while its
    // context is still there.
    test::shader_data_folder data;
    test::headless_gl gl{test::headless_gl::api::core, vec2(W, H)};
    ogl_graphics_driver driver{window_system_info{}, gl.factory()};

    // Runs what the builder has recorded on the calling thread, by dispatching each command
    // instead of submitting the list. Results written through pointers are therefore ready on
    // return, and the tests go on recording into the same builder afterwards.
    void run(graphics_command_builder &b) {
        graphics_command_list list = b.retrieve_command_list();
        for (std::uint64_t i = 0; i < list.size; i++) {
            driver.dispatch(list.commands[i]);
            // Must follow the dispatch: the handler still reads the data that the command carries,
            // such as the rectangles of a clip region.
            release_owned_data(list.commands[i]);
        }
    }
    // Only records the commands; nothing reaches the context before the caller runs the builder. A
    // test that needs other state, such as feature 3 off, records it after this call so that the
    // later command wins.
    void start_frame(graphics_command_builder &b) {
        b.set_swapchain_size(vec2(W, H));
        b.bind_bitmap(0);
        b.set_viewport(rect(0, 0, W, H));
        b.clear({0, 0, 0, 1, 1, 0}, 7);
        b.blend_formula(0, 0, 2, 3, 0, 3);
        b.set_feature(3, true);
    }
    // The screen as guest rows (row 0 at the top), RGBA.
    std::vector<std::uint8_t> screen() {
        // GL returns the bottom row first, so guest row y comes from GL row H - 1 - y: guest row 0
        // is GL row 47 and guest row 47 is GL row 0.
        const auto gl_rows = gl.read_screen();
        std::vector<std::uint8_t> rows(gl_rows.size());
        for (int y = 0; y < H; y++) {
            std::memcpy(&rows[y * W * 4], &gl_rows[(H - 1 - y) * W * 4], W * 4);
        }
        return rows;
    }
    // Makes a 32-bit bitmap and uploads w x h pixels that the callback gives as 0xAARRGGBB. The
    // dispatch writes the handle into result before it returns, so the upload can use it at once.
    handle bitmap_of(int w, int h, const std::function<std::uint32_t(int, int)> &argb) {
        handle result = 0;
        graphics_command create;
        create.opcode = opcode_create_bitmap;
        write_payload(create, payload::create_bitmap{vec2(w, h), 32, &result, 24});
        driver.dispatch(create);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // On a little-endian host 0xFF336699 lies in memory as 99 66 33 FF: blue, green,
                // red, alpha. Reads of the screen give RGBA, so the models below name red first.
                pixels[y * w + x] = argb(x, y); // little-endian BGRA bytes
            }
        }
        driver.update_bitmap(result, pixels.size() * 4, vec2(0, 0), vec2(w, h), pixels.data(), 0);
        return result;
    }
};

// Expected pictures: a function from guest pixel to RGBA, compared channel by channel.
void expect_picture(const std::vector<std::uint8_t> &got, const std::function<std::array<int, 4>(int, int)> &model,
    int tolerance = 2) {
    // Counts wrong channels, not wrong pixels: a pixel with red and green both off adds two.
    int bad = 0;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const auto want = model(x, y);
            // Alpha is left out of the comparison, so the fourth value of a model's colour has no
            // effect here.
            for (int c = 0; c < 3; c++) {
                const int have = got[(y * W + x) * 4 + c];
                // The increment runs only after the tolerance test has failed, so bad counts every
                // mismatch while just the first five are printed. A wholly wrong picture would
                // otherwise give thousands of messages.
                if (std::abs(have - want[c]) > tolerance && bad++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << have << " not " << want[c];
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

using rgba = std::array<int, 4>;
// The alpha of 255 matters where single pixels are compared whole, as in the test of repeated
// binds; it matches the clear colour's alpha of 1.
constexpr rgba black{0, 0, 0, 255};

// GL measures the scissor box from the bottom of the target, the guest from the top. The test
// needs screens of other heights than the fixture's, so it makes contexts and drivers of its own
// and does not use the fixture's driver.
TEST_F(drawing, scissor_rectangles_flip_on_the_screen_only) {
    test::headless_gl tall(test::headless_gl::api::core, vec2(64, 480));
    ogl_graphics_driver d(window_system_info{}, tall.factory());
    graphics_command_builder b;
    b.set_swapchain_size(vec2(64, 480));
    b.bind_bitmap(0);
    b.clip_rect(rect(10, 20, 30, 40));
    graphics_command_list list = b.retrieve_command_list();
    for (std::uint64_t i = 0; i < list.size; i++) {
        d.dispatch(list.commands[i]);
    }
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // The guest rectangle starts 20 rows down and is 40 high, so its lower edge lies 480 - 20 - 40
    // = 420 rows above the bottom of the screen.
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{10, 420, 30, 40}));

    handle bitmap = 0;
    graphics_command create;
    create.opcode = opcode_create_bitmap;
    write_payload(create, payload::create_bitmap{vec2(100, 100), 32, &bitmap, 24});
    d.dispatch(create);
    // The same rectangle on a bitmap goes to GL as it is, with y still 20. Flipping it by the
    // bitmap's height would give 100 - 20 - 40 = 40 instead.
    b.bind_bitmap(bitmap);
    b.clip_bitmap_rect(rect(10, 20, 30, 40));
    list = b.retrieve_command_list();
    for (std::uint64_t i = 0; i < list.size; i++) {
        d.dispatch(list.commands[i]);
    }
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{10, 20, 30, 40}));

    // One clip rectangle at scale 1.5 on a screen of height 100.
    test::headless_gl hundred(test::headless_gl::api::core, vec2(100, 100));
    // The builder only records commands and belongs to no driver, so the one used for the tall
    // screen can serve this one too.
    ogl_graphics_driver h(window_system_info{}, hundred.factory());
    b.set_swapchain_size(vec2(100, 100));
    b.bind_bitmap(0);
    graphics_command clip;
    clip.opcode = opcode_clip_region;
    // The payload carries its rectangles as bytes, so the storage is made as a byte array and has
    // to outlive the dispatch. This loop therefore releases each command's data after dispatching
    // it.
    rect *one = reinterpret_cast<rect *>(new std::uint8_t[sizeof(rect)]);
    *one = rect(0, 0, 10, 10);
    write_payload(clip, payload::clip_region{1, reinterpret_cast<std::uint8_t *>(one), pack_floats(1.5f, 0)});
    b.append(clip);
    list = b.retrieve_command_list();
    for (std::uint64_t i = 0; i < list.size; i++) {
        h.dispatch(list.commands[i]);
        release_owned_data(list.commands[i]);
    }
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // The 10 x 10 rectangle becomes 15 x 15 at scale 1.5, and its lower edge lies 100 - 0 - 15 =
    // 85 rows above the bottom.
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{0, 85, 15, 15}));
    // A single rectangle is expressed by the scissor box alone; the stencil test has to stay off
    // for it.
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

TEST_F(drawing, a_clip_region_keeps_drawing_to_the_union_of_its_usable_rectangles) {
    graphics_command_builder b;
    start_frame(b);
    // Just the first two rectangles may let drawing through. The third starts left of the screen
    // and the fourth has no height. If the third counted, everything left of x = 50 would be lit
    // at scale 2.
    const std::vector<rect> region = {rect(2, 2, 10, 6), rect(8, 4, 10, 10), rect(-5, 0, 30, 30), rect(30, 30, 10, 0)};
    // At scale 2 the first rectangle covers x 4 to 23 and y 4 to 15, the second x 16 to 35 and y 8
    // to 27. They overlap, so a plain bounding box or an intersection would both give a different
    // picture.
    b.clip_region(common::region{region}, 2.0f);
    b.set_brush_colour({200, 100, 50, 255});
    // An empty rectangle fills the whole target, which leaves the clip region as the only thing
    // that shapes the picture.
    b.draw_rectangle(rect(0, 0, 0, 0));
    run(b);
    const auto inside = [](int x, int y, const rect &r) {
        // The right and bottom edges are exclusive, so a rectangle without width or height
        // contains no pixel.
        return x >= r.top.x * 2 && x < r.right() * 2 && y >= r.top.y * 2 && y < r.bottom() * 2;
    };
    expect_picture(screen(), [&](int x, int y) {
        return inside(x, y, region[0]) || inside(x, y, region[1]) ? rgba{200, 100, 50, 255} : black;
    });
}

TEST_F(drawing, bitmaps_draw_with_masks_flips_rotation_and_tint) {
    // A 4x4 bitmap whose red channel counts columns and green rows.
    const handle source = bitmap_of(4, 4, [](int x, int y) { return 0xFF000000u | (x * 60 + 15) << 16 | (y * 60 + 15) << 8; });
    // A mask whose red channel is 0 in column 0, 128 in column 1, 255 beyond.
    const handle mask = bitmap_of(4, 4, [](int x, int) { return 0xFF000000u | (x == 0 ? 0u : x == 1 ? 128u : 255u) << 16; });
    // Neighbouring texels differ by 60 in a channel, far beyond the tolerance of 2, so a picture
    // that is mirrored or shifted by a texel cannot pass.
    const auto colour_at = [](int x, int y) { return rgba{x * 60 + 15, y * 60 + 15, 0, 255}; };
    // Blending over the black frame reduces to colour times alpha: 195 under a mask value of 128
    // gives 195 * 128 / 255, which rounds to 98.
    const auto blend = [](rgba c, double alpha) {
        return rgba{int(std::lround(c[0] * alpha)), int(std::lround(c[1] * alpha)), int(std::lround(c[2] * alpha)), 255};
    };
    // Each case draws the bitmap 8x scaled at (8, 8): 32x32 pixels, 8 per source texel.
    struct draw_case {
        const char *name;
        // Handle 0 means that the case draws without a mask.
        handle mask;
        std::uint32_t flags;
        float rotation;
        std::function<rgba(int, int)> model; // by source texel (column, row) -> pixel
    };
    // Mask column 1 holds 128, the value that tells the mask cases apart. The plain mask keeps
    // 128/255 of the colour there, the inverted one 127/255, and the flat one keeps all of it,
    // since with that flag any value but 0 counts as opaque.
    const std::vector<draw_case> cases = {
        {"plain", 0, 0, 0, colour_at},
        {"mask", mask, 0, 0, [&](int x, int y) { return blend(colour_at(x, y), x == 0 ? 0 : x == 1 ? 128 / 255.0 : 1); }},
        {"inverted mask", mask, 2, 0,
            [&](int x, int y) { return blend(colour_at(x, y), x == 0 ? 1 : x == 1 ? 127 / 255.0 : 0); }},
        {"flat mask", mask, 8, 0, [&](int x, int y) { return blend(colour_at(x, y), x == 0 ? 0 : 1); }},
        {"flip", 0, 4, 0, [&](int x, int y) { return colour_at(x, 3 - y); }},
        {"tint", 0, 1, 0, [&](int x, int y) { return blend(colour_at(x, y), 0.5); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        graphics_command_builder b;
        start_frame(b);
        // The brush is set in all cases though only the tint flag makes it show. The others
        // thereby also check that a bitmap drawn without that flag ignores the brush.
        b.set_brush_colour({128, 128, 128, 255});
        // Nearest sampling in both directions keeps each source texel a flat 8 x 8 block. Linear
        // sampling would mix colours across the block edges, which the models do not describe.
        b.set_texture_filter(source, true, filter_nearest);
        b.set_texture_filter(source, false, filter_nearest);
        b.set_texture_filter(mask, true, filter_nearest);
        b.set_texture_filter(mask, false, filter_nearest);
        // The empty source rectangle selects the whole bitmap, so 4 texels stretch over 32 pixels.
        b.draw_bitmap(source, c.mask, rect(8, 8, 32, 32), rect(0, 0, 0, 0), vec2(0, 0), c.rotation, c.flags);
        run(b);
        expect_picture(screen(), [&](int x, int y) {
            if (x < 8 || x >= 40 || y < 8 || y >= 40) {
                return black;
            }
            // Pixel (17, 30) belongs to texel ((17 - 8) / 8, (30 - 8) / 8) = (1, 2). The check
            // above keeps negative differences out of this division, which would otherwise round
            // towards zero and land in texel 0.
            rgba want = c.model((x - 8) / 8, (y - 8) / 8);
            if (std::string(c.name) == "tint") {
                // The tint multiplies by 128/255.
                const auto plain = colour_at((x - 8) / 8, (y - 8) / 8);
                // Replaces the table's factor of one half with the exact one. The brush's blue is
                // 128 as well, but the bitmap has no blue, so that channel stays 0.
                want = rgba{int(std::lround(plain[0] * 128 / 255.0)), int(std::lround(plain[1] * 128 / 255.0)), 0, 255};
            }
            return want;
        });
    }

    // 90 degrees about the top-left corner: the image turns clockwise (y down) into x < 24.
    graphics_command_builder b;
    start_frame(b);
    b.set_texture_filter(source, true, filter_nearest);
    b.set_texture_filter(source, false, filter_nearest);
    // The rotation centre (0, 0) is relative to the destination's corner at (40, 4). Turned about
    // it, the image reaches from x = 8 to 39 and y = 4 to 35, to the left of the rectangle that
    // was asked for.
    b.draw_bitmap(source, 0, rect(40, 4, 32, 32), rect(0, 0, 0, 0), vec2(0, 0), 90.0f, 0);
    run(b);
    expect_picture(screen(), [&](int x, int y) {
        // Point (u, v) of the bitmap lands at (40 - v, 4 + u).
        const int u = y - 4;
        // The extra 1 accounts for pixels covering a whole unit: x = 39 is the bitmap's row v = 0
        // and x = 8 is v = 31. The bitmap's top edge thus becomes the right edge of the picture.
        const int v = 40 - x - 1;
        if (u < 0 || u >= 32 || v < 0 || v >= 32) {
            return black;
        }
        return colour_at(u / 8, v / 8);
    });

    // A mask that names nothing draws nothing, though the source is good.
    test::captured_log log;
    // The new frame clears the rotated picture away, so the black screen expected below can only
    // mean that the draw was dropped, not drawn without its mask.
    start_frame(b);
    b.draw_bitmap(source, 0x100000009, rect(8, 8, 32, 32), rect(0, 0, 0, 0), vec2(0, 0), 0, 0);
    run(b);
    EXPECT_TRUE(log.has("Mask handle was provided but invalid!"));
    expect_picture(screen(), [](int, int) { return black; });
}

TEST_F(drawing, pens_draw_solid_and_dashed_lines_and_open_polylines) {
    // Count the lit pixels along a horizontal line for each style.
    const auto lit_row = [&](std::uint8_t style, int y) {
        // Each call starts a fresh frame, so the pixels of one style cannot be counted for the
        // next.
        graphics_command_builder b;
        start_frame(b);
        b.set_brush_colour({255, 255, 255, 255});
        b.set_pen_style(style);
        b.draw_line(vec2(0, y), vec2(W, y));
        run(b);
        const auto s = screen();
        std::vector<bool> lit(W);
        for (int x = 0; x < W; x++) {
            // Red alone is enough because the brush is white on black; 128 lies halfway between
            // the two.
            lit[x] = s[(y * W + x) * 4] > 128;
        }
        return lit;
    };
    // Style 0 draws nothing and, unlike the unknown style further down, stands for a pen that is
    // meant to be empty.
    const auto none = lit_row(0, 10);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    const auto solid = lit_row(1, 10);
    EXPECT_EQ(std::count(solid.begin(), solid.end(), true), W);
    // 0x6666: the distance from the provoking (last) vertex, in device units scaled by the
    // viewport (two per pixel), rounded, picks the bit.
    const auto dashed = lit_row(2, 10);
    int mismatches = 0;
    for (int x = 0; x < W; x++) {
        // Takes the centre of the pixel. For x = 63 the device coordinate is 0.984375 and the
        // distance to the right end is 1, so bit 1 of the pattern decides and the pixel is lit.
        // For x = 62 the distance is 3, bit 3 is clear and the pixel stays dark.
        const double ndc = 2.0 * (x + 0.5) / W - 1.0;
        const double d = std::abs(ndc - 1.0) * W;
        const int n = static_cast<int>(std::lround(d)) % 16;
        const bool expected = (0x6666 >> n) & 1;
        mismatches += dashed[x] != expected;
    }
    // Leaves room for two pixels where the rasteriser rounds differently from the model.
    EXPECT_LE(mismatches, 2);
    // Distances go up by 2 per pixel, so only odd bits are looked at and every second one of them
    // is set: 32 of the 64 pixels are lit. The bounds of 21 and 42 turn away a line that is nearly
    // solid or nearly empty.
    EXPECT_GT(std::count(dashed.begin(), dashed.end(), true), W / 3);
    EXPECT_LT(std::count(dashed.begin(), dashed.end(), true), W * 2 / 3);

    // An unknown style is warned about and draws nothing.
    test::captured_log log;
    const auto unknown = lit_row(9, 10);
    EXPECT_EQ(std::count(unknown.begin(), unknown.end(), true), 0);
    EXPECT_TRUE(log.has("Unrecognised pen style 9!"));

    // An open polyline: two segments, no closing one.
    graphics_command_builder b;
    start_frame(b);
    b.set_brush_colour({255, 255, 255, 255});
    b.set_pen_style(1);
    const vec2 points[3] = {vec2(10, 10), vec2(40, 10), vec2(40, 40)};
    b.draw_polygon(points, 3);
    // A polygon without points and with a null pointer must pass through the builder and the
    // driver without touching what the first one drew.
    b.draw_polygon(nullptr, 0);
    run(b);
    const auto s = screen();
    const auto at = [&](int x, int y) { return s[(y * W + x) * 4] > 128; };
    EXPECT_TRUE(at(25, 10));
    // A line on a pixel edge lands on one side of it.
    EXPECT_TRUE(at(40, 25) || at(39, 25));
    // The point (25, 25) lies on the straight line from the last point (40, 40) to the first (10,
    // 10), so a closed polygon would light it.
    EXPECT_FALSE(at(25, 25)); // the diagonal back to the start is not drawn
}

TEST_F(drawing, uniforms_slots_read_back_and_state_backup) {
    graphics_command_builder b;
    start_frame(b);
    run(b);
    // A program with a vec4 array to set uniforms into.
    const char vs[] = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    // The shader sums all three vectors so that the linker keeps each of them active. An element
    // without effect on the output may be dropped, and setting or reading it would then mean
    // nothing.
    const char fs[] = "#version 330 core\nuniform vec4 v[3]; out vec4 o; void main() { o = v[0] + v[1] + v[2]; }\n";
    handle vm = 0;
    handle fm = 0;
    handle program = 0;
    const auto call = [&](std::uint32_t opcode, auto p) { return test_support::call(driver, opcode, p); };
    // The length given here includes the terminating zero of the array, so the driver has to
    // accept a source that ends in one.
    call(opcode_create_shader_module, payload::create_shader_module{vs, sizeof(vs), 0, &vm, nullptr});
    call(opcode_create_shader_module, payload::create_shader_module{fs, sizeof(fs), 1, &fm, nullptr});
    call(opcode_create_shader_program, payload::create_shader_program{vm, fm, nullptr, &program, nullptr});
    // A uniform command names a location but no program, so it acts on the program in use. This
    // bind has to come first and must hold for all the uniform commands that follow.
    b.use_program(program);
    run(b);
    auto *linked = driver.get_object<ogl_shader_program>(program, object_kind::shader_program);
    const GLint location = glGetUniformLocation(linked->program_handle(), "v");
    // Nine differs from the zeros written first, so each component read back shows whether a
    // command reached it.
    std::vector<float> values(12, 9.0f);
    const auto read_back = [&] {
        std::vector<float> out(12);
        for (int i = 0; i < 3; i++) {
            glGetUniformfv(linked->program_handle(), location + i, out.data() + 4 * i);
        }
        return out;
    };
    const float zero[12] = {};
    // Brings all three vectors to a known state. The checks after the next command rely on it to
    // show that the third vector was left alone.
    b.set_uniform(location, 6, zero, sizeof(zero));
    run(b);
    // 32 bytes set two vectors; 33 bytes set three, the third padded with zeros.
    b.set_uniform(location, 6, values.data(), 32);
    run(b);
    auto got = read_back();
    // Components 4 to 7 belong to the second vector and 8 to 11 to the third. With 32 bytes at 16
    // per vector the write ends exactly between index 7 and index 8.
    EXPECT_EQ(got[7], 9.0f);
    EXPECT_EQ(got[8], 0.0f);
    // The vector holds exactly 33 bytes, while three vectors need 48. The driver cannot pass this
    // pointer straight to GL; it has to round the count up and pad a copy with zeros.
    std::vector<std::uint8_t> bytes(33, 0);
    const float one = 1.0f;
    std::memcpy(bytes.data() + 32, &one, 1); // a stray first byte of the third vector
    std::memcpy(bytes.data(), values.data(), 32);
    b.set_uniform(location, 6, bytes.data(), 33);
    run(b);
    got = read_back();
    EXPECT_EQ(got[7], 9.0f);
    EXPECT_EQ(got[9], 0.0f);
    EXPECT_EQ(got[11], 0.0f);
    test::captured_log log;
    b.set_uniform(location, 3, values.data(), 4);
    run(b);
    EXPECT_TRUE(log.has("Unable to set GL uniform!"));

    // Vertex buffer slots: slot 9 binds; 8 and 3 more are refused.
    handle buffer_handle = 0;
    // The buffer gets a size but no contents, since only its binding is looked at here.
    call(opcode_create_buffer, payload::create_buffer{nullptr, 16, 0x402, 0, &buffer_handle});
    const handle one_buffer[1] = {buffer_handle};
    b.bind_vertex_buffers(one_buffer, 9, 1);
    run(b);
    EXPECT_NE(driver.get_vertex_buffer_slots()[9], 0u);
    const handle three[3] = {buffer_handle, buffer_handle, buffer_handle};
    // Slots 8, 9 and 10 are asked for, and 10 is past the end. The whole command is refused, so
    // slot 8 stays empty although it would be valid by itself.
    b.bind_vertex_buffers(three, 8, 3);
    run(b);
    EXPECT_TRUE(log.has("Slot to bind VBO exceed maximum (startSlot=8, count=3)"));
    EXPECT_EQ(driver.get_vertex_buffer_slots()[8], 0u);

    // read_pixels of an unknown framebuffer answers -1; of the screen, 0.
    std::uint8_t pixel[4] = {};
    EXPECT_EQ(call(opcode_read_pixels, payload::read_pixels{42, texture_format_rgba, texture_data_type_ubyte, vec2(0, 0),
                                           vec2(1, 1), pixel}),
        -1);

    // Backup and restore bring back exactly the listed state.
    glUseProgram(0);
    glViewport(1, 2, 3, 4);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glScissor(5, 6, 7, 8);
    glStencilMask(0x0F);
    b.backup_state();
    // The backup has to run here, before the direct calls below. Left in the builder, it would
    // execute after them and save the wrong values.
    run(b);
    // Every value changed here differs from the saved one, so a piece of state that the restore
    // forgets shows up in the checks.
    glUseProgram(linked->program_handle());
    glViewport(0, 0, 10, 10);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glScissor(0, 0, 1, 1);
    glStencilMask(0xFF);
    b.restore_state();
    run(b);
    GLint v[4] = {};
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{1, 2, 3, 4}));
    glGetIntegerv(GL_SCISSOR_BOX, v);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{5, 6, 7, 8}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    GLint stencil_mask = 0;
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencil_mask);
    // The mask was 0x0F at the backup and 0xFF at the restore. That it still reads 0xFF shows that
    // the restore did not touch it.
    EXPECT_EQ(stencil_mask, 0xFF); // not part of the backup
}

// The driver leaves out a bind that repeats what the context holds, and sends it again when the
// context holds something else: a buffer deleted and another made under its GL name, a program
// put back by a state restore behind a later bind.
TEST_F(drawing, repeated_binds_are_left_out_only_while_the_context_holds_them) {
    graphics_command_builder b;
    start_frame(b);
    run(b);
    const auto call = [&](std::uint32_t opcode, auto p) { return test_support::call(driver, opcode, p); };
    // The fixed location 0 ties the attribute to the input descriptor below, so one layout serves
    // both programs.
    const char vs[] = "#version 330 core\nlayout(location = 0) in vec2 p;\n"
                      "void main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char tinted_fs[] = "#version 330 core\nuniform vec4 u_colour; out vec4 o; void main() { o = u_colour; }\n";
    const char green_fs[] = "#version 330 core\nout vec4 o; void main() { o = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    handle vm = 0, tinted_fm = 0, green_fm = 0, tinted = 0, green = 0;
    call(opcode_create_shader_module, payload::create_shader_module{vs, sizeof(vs), 0, &vm, nullptr});
    call(opcode_create_shader_module, payload::create_shader_module{tinted_fs, sizeof(tinted_fs), 1, &tinted_fm, nullptr});
    call(opcode_create_shader_module, payload::create_shader_module{green_fs, sizeof(green_fs), 1, &green_fm, nullptr});
    call(opcode_create_shader_program, payload::create_shader_program{vm, tinted_fm, nullptr, &tinted, nullptr});
    call(opcode_create_shader_program, payload::create_shader_program{vm, green_fm, nullptr, &green, nullptr});
    ASSERT_NE(tinted, 0u);
    ASSERT_NE(green, 0u);
    const GLint colour = glGetUniformLocation(
        driver.get_object<ogl_shader_program>(tinted, object_kind::shader_program)->program_handle(), "u_colour");

    // Strips over the left and the right half of the screen.
    const float left[8] = {-1, -1, 0, -1, -1, 1, 0, 1};
    const float right[8] = {0, -1, 1, -1, 0, 1, 1, 1};
    // Taking the array by reference keeps its size: sizeof(quad) is the full 32 bytes, where a
    // pointer parameter would give only the size of a pointer.
    const auto make_buffer = [&](const float (&quad)[8]) {
        handle h = 0;
        call(opcode_create_buffer,
            payload::create_buffer{reinterpret_cast<std::uint8_t *>(const_cast<float *>(quad)), sizeof(quad), 0x402, 0, &h});
        return h;
    };
    // Each vertex is two floats, 8 bytes apart. The component count sits in the low four bits of
    // the format and the data format above them.
    const input_descriptor position{0, 0, 2u | (std::uint32_t{data_format_float} << 4), 8, 0};
    handle layout = 0;
    call(opcode_create_input_descriptors,
        payload::create_input_descriptors{
            reinterpret_cast<std::uint8_t *>(const_cast<input_descriptor *>(&position)), 1, 0, &layout});
    // Binds the buffer and the layout anew for each draw, which is the repetition that the driver
    // may leave out. The run also executes whatever the test recorded before calling this, such as
    // a program bind or a uniform.
    const auto draw = [&](handle buffer) {
        const handle buffers[1] = {buffer};
        b.bind_vertex_buffers(buffers, 0, 1);
        b.bind_input_descriptors(layout);
        b.draw_arrays(5, 0, 4, 0);
        run(b);
    };
    const auto clear = [&] {
        b.clear({0, 0, 0, 1, 1, 0}, 1);
        run(b);
    };
    // Reads one pixel of the middle row. Column W / 4 = 16 lies inside the left strip and 3 * W /
    // 4 = 48 inside the right one, both well away from the shared edge.
    const auto at = [&](int x) {
        const auto rows = screen();
        const std::uint8_t *px = &rows[(H / 2 * W + x) * 4];
        return rgba{px[0], px[1], px[2], px[3]};
    };
    constexpr rgba red{255, 0, 0, 255};
    constexpr rgba green_px{0, 255, 0, 255};
    constexpr rgba blue{0, 0, 255, 255};
    const float red_value[4] = {1, 0, 0, 1};
    const float blue_value[4] = {0, 0, 1, 1};

    b.use_program(tinted);
    b.set_uniform(static_cast<std::uint32_t>(colour), shader_var_vec4, red_value, sizeof(red_value));
    const handle first = make_buffer(left);
    draw(first);
    EXPECT_EQ(at(W / 4), red);
    EXPECT_EQ(at(3 * W / 4), black);

    // The first buffer goes and the next one made takes its handle: the layout must read the new
    // one, whatever name GL gave it.
    b.destroy_object(first);
    run(b);
    const handle second = make_buffer(right);
    // A condition of the test rather than a wish for its own sake: only with equal handles does
    // the second bind look like a repeat of the first. A driver that compared handles alone would
    // leave it out and keep the old vertex source.
    EXPECT_EQ(second, first);
    clear();
    draw(second);
    EXPECT_EQ(at(W / 4), black) << "the deleted buffer was drawn";
    EXPECT_EQ(at(3 * W / 4), red);

    // A program switched in between, then a backup of it put back behind a later bind: the bind
    // after the restore must reach the context.
    b.use_program(green);
    clear();
    draw(second);
    EXPECT_EQ(at(3 * W / 4), green_px);
    // All four program commands go into one list. The backup saves green, the restore puts green
    // back, and the last bind asks for tinted, the same program as the bind before the restore. If
    // the driver remembered only its own binds, it would take this for a repeat and the strip
    // would come out green.
    b.backup_state();
    b.use_program(tinted);
    b.restore_state();
    b.use_program(tinted);
    // Blue rather than the earlier red shows two things at once: that the tinted program draws,
    // and that this uniform reached it and not the green one.
    b.set_uniform(static_cast<std::uint32_t>(colour), shader_var_vec4, blue_value, sizeof(blue_value));
    clear();
    draw(second);
    EXPECT_EQ(at(3 * W / 4), blue) << "the restored program drew";
}

TEST_F(drawing, built_in_programs_are_built_once_and_upscale_shaders_swap_in) {
    const handle source = bitmap_of(4, 4, [](int x, int y) { return 0xFF000000u | (x * 60) << 16 | (y * 60) << 8 | 100; });
    // The built-in programs are not made with the driver; the first draw that needs them builds
    // them.
    EXPECT_FALSE(driver.builtin_shaders_loaded());
    graphics_command_builder b;
    start_frame(b);
    b.draw_bitmap(source, 0, rect(0, 0, W, H), rect(0, 0, 0, 0), vec2(0, 0), 0, 0);
    run(b);
    ASSERT_TRUE(driver.builtin_shaders_loaded());
    const GLuint sprite = driver.sprite_program_handle();
    start_frame(b);
    b.draw_bitmap(source, 0, rect(0, 0, W, H), rect(0, 0, 0, 0), vec2(0, 0), 0, 0);
    run(b);
    // An equal program name after a second frame shows that the draw reused the program instead of
    // building it again.
    EXPECT_EQ(driver.sprite_program_handle(), sprite);

    // grayscale and inversecolors against their formulas.
    const auto present = [&](const std::string &name) {
        // Selects the shader by name and draws the source over the full screen with flag 16, which
        // sends the bitmap through the upscale program. Returning the screen lets two results be
        // compared byte for byte.
        driver.set_upscale_shader(name);
        graphics_command_builder p;
        start_frame(p);
        p.set_feature(3, false);
        p.set_texture_filter(source, true, filter_nearest);
        p.set_texture_filter(source, false, filter_nearest);
        p.draw_bitmap(source, 0, rect(0, 0, W, H), rect(0, 0, 0, 0), vec2(0, 0), 0, 16);
        run(p);
        return screen();
    };
    const auto source_colour = [](int x, int y) {
        // Each texel covers 16 x 12 pixels. Pixel (20, 30) falls in column 1, row 2 and has the
        // colour 60, 120, 100 before the division by 255.
        return std::array<double, 3>{(x / 16) * 60 / 255.0, (y / 12) * 60 / 255.0, 100 / 255.0};
    };
    const auto grey = present("grayscale");
    expect_picture(grey, [&](int x, int y) {
        const auto c = source_colour(x, y);
        // For that texel the weighted sum is 17.94 + 70.44 + 11.4 = 99.78, so all three channels
        // are expected to be 100.
        const int luma = int(std::lround((0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) * 255));
        return rgba{luma, luma, luma, 255};
    });
    const auto inverse = present("inversecolors");
    expect_picture(inverse, [&](int x, int y) {
        const auto c = source_colour(x, y);
        const double luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
        rgba out{};
        for (int i = 0; i < 3; i++) {
            // Inverts the brightness but keeps the hue: 60, 120, 100 with luma 99.78 become 140,
            // 80, 100. The clamp is needed for strong colours. Column 3 of row 0 is 180, 0, 100
            // with luma 65.22, and its red would be about -50.
            out[i] = int(std::lround(std::clamp(2 * luma - c[i], 0.0, 1.0) * 255));
        }
        out[3] = 255;
        return out;
    });
    EXPECT_EQ(driver.get_active_upscale_shader(), "inversecolors");

    // A missing file keeps the previous program and reports the file and the compile.
    const GLuint before = driver.upscale_program_handle();
    test::captured_log log;
    const auto same = present("DEFAULT");
    EXPECT_EQ(driver.upscale_program_handle(), before);
    // The active name follows the request even though the program behind it does not change, so
    // the name alone does not tell which shader draws.
    EXPECT_EQ(driver.get_active_upscale_shader(), "DEFAULT");
    EXPECT_EQ(log.count("Shader file stream with path"), 1);
    EXPECT_TRUE(log.text().find("upscale/DEFAULT.frag is invalid!") != std::string::npos) << log.text();
    EXPECT_EQ(log.count("Error while compiling shader"), 1);
    // Compares the whole screen exactly: the failed switch must leave the earlier shader drawing,
    // not a blank frame or an unscaled copy.
    EXPECT_EQ(same, inverse);
    // A name that would leave the folder is refused.
    log.clear();
    // The picture is not needed here; the call only makes the driver meet the name during a draw.
    present("../sprite_norm");
    EXPECT_TRUE(log.has("Upscale shader name ../sprite_norm is not a file name; keeping the current one"));
    EXPECT_EQ(driver.upscale_program_handle(), before);
}

TEST_F(drawing, every_upscale_shader_fills_the_frame) {
    const handle source = bitmap_of(8, 8, [](int x, int y) { return 0xFF000000u | (x * 30) << 16 | (y * 30) << 8 | 80; });
    for (const auto &entry : fs::directory_iterator(resources_source / "upscale")) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        // Captured before the shader is chosen, so that any message from loading, compiling or
        // drawing with it fails the check for an empty log.
        test::captured_log log;
        driver.set_upscale_shader(name);
        graphics_command_builder b;
        start_frame(b);
        b.set_feature(3, false);
        // Replaces the black of start_frame, whose alpha of 1 would make untouched pixels look the
        // same as written ones.
        b.clear({1, 0, 1, 0, 1, 0}, 1); // a colour no shader writes, with alpha 0
        b.draw_bitmap(source, 0, rect(0, 0, W, H), rect(0, 0, 0, 0), vec2(0, 0), 0, 16);
        run(b);
        EXPECT_TRUE(log.text().empty()) << log.text();
        const auto s = screen();
        int unwritten = 0;
        for (int i = 0; i < W * H; i++) {
            // Looks at alpha alone. What the shaders draw differs from one to the next, but each
            // has to leave 255 in every pixel.
            unwritten += s[4 * i + 3] != 255;
        }
        EXPECT_EQ(unwritten, 0);
    }
}

TEST_F(drawing, framebuffer_copies_blit_or_extract_channels) {
    // A 7x5 source with distinct red and alpha per pixel.
    const handle source = bitmap_of(7, 5, [](int x, int y) {
        // Red runs from 10 to 190 with the column and alpha from 20 to 140 with the row, while
        // green and blue are constant. A copy that takes the wrong channel or mixes up rows and
        // columns is thus visible.
        return static_cast<std::uint32_t>((30 * y + 20) << 24 | (30 * x + 10) << 16 | 77 << 8 | 5);
    });
    bitmap *s = driver.get_bitmap(source);
    s->init_fb(&driver);
    // Holds the source as GL itself reads it, the input of the reference script and the expected
    // result of the blit. Inside this test the name hides the colour type of the same name.
    std::vector<std::uint8_t> rgba(7 * 5 * 4);
    s->fb->bind(&driver, framebuffer_draw_read);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 7, 5, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    s->fb->unbind(&driver);

    for (const auto &[format, channels] : {std::pair{texture_format_rg8, 2}, std::pair{texture_format_r8, 1}}) {
        SCOPED_TRACE(channels);
        handle tex = 0;
        payload::create_texture p{};
        p.dimension = 2;
        p.internal_format = format;
        p.format = channels == 2 ? texture_format_rg : texture_format_r;
        p.data_type = texture_data_type_ubyte;
        p.alignment = 4;
        // The target is 11 x 3 against a source of 7 x 5, so the extraction has to stretch in one
        // direction and shrink in the other.
        p.texture_size[0] = 11;
        p.texture_size[1] = 3;
        p.result_handle = &tex;
        graphics_command create;
        create.opcode = opcode_create_texture;
        write_payload(create, p);
        driver.dispatch(create);
        graphics_command_builder b;
        // The last argument chooses the way of copying: 1 extracts channels by drawing, 0 further
        // down blits.
        b.copy_framebuffer_to_texture(source, tex, 2, 0, rect(0, 0, 7, 5), rect(0, 0, 11, 3), 1);
        run(b);
        auto *t = driver.get_object<ogl_texture>(tex, object_kind::texture);
        std::vector<std::uint8_t> got(11 * 3 * static_cast<std::size_t>(channels));
        glBindTexture(GL_TEXTURE_2D, t->driver_handle());
        // Rows of 11 one-byte texels would be padded to 12 under GL's default alignment of 4, and
        // the read would run past the 33 bytes of the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, channels == 2 ? GL_RG : GL_RED, GL_UNSIGNED_BYTE, got.data());
        glBindTexture(GL_TEXTURE_2D, 0);

        // The process id keeps test processes that run at the same time from overwriting each
        // other's files.
        const std::string stem = ::testing::TempDir() + "/extract_" + std::to_string(getpid());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when the script opens it.
        std::ofstream(stem + ".in", std::ios::binary).write(reinterpret_cast<const char *>(rgba.data()), rgba.size());
        const std::string command = ULMARO_PYTHON " " ULMARO_SOURCE_DIR "/tests/drivers/extract_reference.py 7 5 11 3 " +
                                    std::to_string(channels) + " " + stem + ".in " + stem + ".out";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(stem + ".out", std::ios::binary);
        const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove((stem + ".in").c_str());
        std::remove((stem + ".out").c_str());
        // No tolerance here: the script has to reproduce the driver's sampling to the last bit.
        EXPECT_EQ(got, expected);
    }

    // A blit copy into a texture, and a zero-sized one that copies nothing and keeps the bindings.
    const handle target = bitmap_of(7, 5, [](int, int) { return 0u; });
    GLuint others[2];
    // These two framebuffers serve only as marks. With different names on the read and the draw
    // binding, the test can tell whether the copy puts each one back where it was.
    glGenFramebuffers(2, others);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, others[0]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, others[1]);
    graphics_command_builder b;
    // The copy takes a texture object: give the bitmap's texture a handle of its own.
    const handle object = driver.append_graphics_object(std::move(driver.get_bitmap(target)->tex));
    driver.get_bitmap(target)->tex = make_bitmap_texture(&driver, vec2(7, 5), 32);
    // The destination has no width. The command must neither write a pixel nor leave its own
    // framebuffers bound.
    b.copy_framebuffer_to_texture(source, object, 2, 0, rect(0, 0, 7, 5), rect(0, 0, 0, 5), 0);
    run(b);
    GLint read = 0;
    GLint draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(static_cast<GLuint>(read), others[0]);
    EXPECT_EQ(static_cast<GLuint>(draw), others[1]);
    auto *copied = driver.get_object<ogl_texture>(object, object_kind::texture);
    std::vector<std::uint8_t> before(7 * 5 * 4);
    glBindTexture(GL_TEXTURE_2D, copied->driver_handle());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, before.data());
    EXPECT_EQ(before, std::vector<std::uint8_t>(before.size(), 0));
    b.copy_framebuffer_to_texture(source, object, 2, 0, rect(0, 0, 7, 5), rect(0, 0, 7, 5), 0);
    run(b);
    std::vector<std::uint8_t> after(7 * 5 * 4);
    glBindTexture(GL_TEXTURE_2D, copied->driver_handle());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, after.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Source and copy are both read in GL's row order, so equal bytes mean that the blit neither
    // flips nor converts anything.
    EXPECT_EQ(after, rgba);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, others);
}

TEST(graphics_shaders, glslang_accepts_the_shader_files) {
    const std::string dir = ::testing::TempDir() + "/shaders_" + std::to_string(getpid());
    fs::create_directories(dir);
    // Writes the text to a file, runs the validator on it and reports its output if the exit
    // status is not 0. A validator that cannot be found also gives such a status, so the test
    // needs the tool on the path.
    const auto validate = [&](const std::string &text, const std::string &stage, const std::string &label) {
        const std::string file = dir + "/check." + stage;
        std::ofstream(file) << text;
        const std::string command = "glslangValidator -S " + stage + " " + file + " > " + dir + "/out.txt 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream out(dir + "/out.txt");
        const std::string message((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << label << ": " << message;
    };
    const auto read = [](const fs::path &p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    int builtin = 0;
    for (const auto &entry : fs::directory_iterator(resources_source)) {
        // Passes over the upscale folder, whose files need a version line put in front and are
        // handled by the second loop.
        if (!entry.is_regular_file()) {
            continue;
        }
        // The file extension without its dot doubles as the validator's stage name. Files in this
        // folder must have one, since substr(1) on an empty string throws.
        const std::string stage = entry.path().extension().string().substr(1);
        const std::string text = read(entry.path());
        validate(text, stage, entry.path().filename().string());
        // Runs the same rewriting that the driver uses for ES hosts, so a built-in shader that
        // only works on desktop GL is caught without such a host.
        validate(ogl_graphics_driver::to_gles_source(text), stage, entry.path().filename().string() + " for ES");
        builtin++;
    }
    // A fixed count keeps the loop from passing over an empty or incomplete folder without having
    // checked anything.
    EXPECT_EQ(builtin, 8);
    int upscale = 0;
    for (const auto &entry : fs::directory_iterator(resources_source / "upscale")) {
        const std::string text = read(entry.path());
        // The upscale files carry no version line of their own, so each is checked under a desktop
        // and an ES one.
        validate("#version 140\n" + text, "frag", entry.path().filename().string());
        validate("#version 300 es\n" + text, "frag", entry.path().filename().string() + " for ES");
        upscale++;
    }
    EXPECT_EQ(upscale, 21);
    fs::remove_all(dir);
}

TEST(graphics_shaders, gles_hosts_draw_with_the_rewritten_built_in_shaders) {
    test::shader_data_folder data;
    // The fixture is tied to the core profile, so this test sets up its own context and driver, in
    // the same order as the fixture.
    test::headless_gl gl(test::headless_gl::api::gles3, vec2(W, H));
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    test::captured_log log;
    graphics_command_builder b;
    b.set_swapchain_size(vec2(W, H));
    b.bind_bitmap(0);
    b.set_viewport(rect(0, 0, W, H));
    b.set_brush_colour({10, 200, 30, 255});
    b.draw_rectangle(rect(0, 0, 0, 0));
    graphics_command_list list = b.retrieve_command_list();
    for (std::uint64_t i = 0; i < list.size; i++) {
        driver.dispatch(list.commands[i]);
    }
    // A shader that the ES compiler refuses leaves a message, so an empty log covers the compile
    // as well as the draw.
    EXPECT_TRUE(log.text().empty()) << log.text();
    // The first bytes are the bottom left pixel in GL's order. Since the rectangle fills the
    // screen, any pixel would do and no flip is needed.
    const auto s = gl.read_screen();
    EXPECT_EQ(s[0], 10);
    EXPECT_EQ(s[1], 200);
}

// RGBA bytes of a 32-bpp bitmap read back through the read command, rows from guest row 0.
std::vector<std::uint8_t> read_back(shared_graphics_driver &driver, handle bitmap, int w, int h) {
    // Starts from 0xAA so that bytes the read command leaves out do not pass for the zeros or
    // colours a test expects.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4, 0xAA);
    // A status of 1 means success. The check cannot be an ASSERT, because those return without a
    // value and this function has to return one.
    EXPECT_EQ(test_support::call(driver, opcode_read_bitmap,
                  payload::read_bitmap{bitmap, vec2(0, 0), vec2(w, h), 32, out.data()}),
        1);
    return out;
}

TEST_F(drawing, uploaded_bitmap_pixels_survive_the_first_bind_read_and_resize) {
    constexpr int w = 8;
    constexpr int h = 6;
    const auto argb = [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>((x * 30 + 5) << 16 | (y * 40 + 7) << 8 | (x * y * 9 + 3));
    };
    // Unpacks the word instead of repeating the formulas, so it stays right where blue passes 255.
    // At (7, 5) blue is 7 * 5 * 9 + 3 = 318, which leaves 62 in its byte; the carry falls on the
    // lowest bit of green, which is already set because y * 40 + 7 is odd.
    const auto pattern_at = [&](int x, int y) {
        const std::uint32_t c = argb(x, y);
        return rgba{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF), 255};
    };
    // Covers x 2 to 4 and y 1 to 2. It lies off the centre, so a picture upside down would put it
    // in rows 3 and 4 and fail.
    const rect drawn(2, 1, 3, 2);
    const rgba brush{200, 100, 50, 255};
    const auto picture = [&](const std::vector<std::uint8_t> &got, bool with_rectangle) {
        int bad = 0;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const bool inside = with_rectangle && x >= drawn.top.x && x < drawn.right() && y >= drawn.top.y &&
                                    y < drawn.bottom();
                const rgba want = inside ? brush : pattern_at(x, y);
                const std::uint8_t *p = &got[(static_cast<std::size_t>(y) * w + x) * 4];
                const rgba have{p[0], p[1], p[2], p[3]};
                // Unlike expect_picture this compares whole pixels exactly, alpha included, and
                // prints the first four that differ.
                if (have != want && bad++ < 4) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << have[0] << "," << have[1] << ","
                                  << have[2] << "," << have[3] << ", want " << want[0] << "," << want[1] << ","
                                  << want[2] << "," << want[3];
                }
            }
        }
        return bad == 0;
    };
    const auto draw_into = [&](handle bitmap) {
        graphics_command_builder b;
        b.bind_bitmap(bitmap);
        b.set_brush_colour({200, 100, 50, 255});
        b.draw_rectangle(drawn);
        // Goes back to the screen, so the read that follows does not depend on the bitmap still
        // being the bound target.
        b.bind_bitmap(0);
        run(b);
    };

    // The first touch of the uploaded bitmap is a read, or a bind to draw into it.
    for (const bool read_first : {true, false}) {
        SCOPED_TRACE(read_first ? "read first" : "bound first");
        // Each pass needs a new bitmap, since a bitmap has only one first touch.
        const handle bitmap = bitmap_of(w, h, argb);
        if (read_first) {
            EXPECT_TRUE(picture(read_back(driver, bitmap, w, h), false));
        }
        draw_into(bitmap);
        // The pixels around the rectangle matter as much as those inside it: a bind that cleared
        // the bitmap on first use would lose the upload there.
        EXPECT_TRUE(picture(read_back(driver, bitmap, w, h), true));
    }

    // Growing a bitmap never bound keeps its uploaded pixels (a single colour, which the
    // stretching copy leaves as it is).
    const handle plain = bitmap_of(4, 4, [](int, int) { return 0xFF336699u; });
    graphics_command_builder b;
    b.resize_bitmap(plain, vec2(6, 5));
    run(b);
    const auto grown = read_back(driver, plain, 6, 5);
    for (std::size_t i = 0; i < grown.size(); i += 4) {
        // The word 0xFF336699 must read back as red 0x33, green 0x66, blue 0x99 in all 30 pixels,
        // including those in the added columns and row. The number printed is the pixel's index.
        ASSERT_EQ(rgba({grown[i], grown[i + 1], grown[i + 2], grown[i + 3]}), rgba({0x33, 0x66, 0x99, 255})) << i / 4;
    }
}

TEST_F(drawing, new_bitmaps_read_as_zeros_around_a_partial_upload) {
    // GL leaves a new texture's contents undefined (llvmpipe happens to zero them): fill the
    // new bitmap's texture with junk behind the driver's back, as another GL may leave it.
    const auto new_junk_bitmap = [&] {
        handle made = 0;
        test_support::call(driver, opcode_create_bitmap, payload::create_bitmap{vec2(16, 16), 32, &made, 24});
        const std::vector<std::uint8_t> junk(16 * 16 * 4, 0xC5);
        // Writes through the texture's GL name, so the driver has no record of these bytes and
        // still takes the bitmap for new.
        glBindTexture(GL_TEXTURE_2D, static_cast<ogl_texture *>(driver.get_bitmap(made)->tex.get())->driver_handle());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, junk.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return made;
    };
    // Zeros can only come from the driver clearing the bitmap before its first read, as the
    // texture itself holds 0xC5 throughout.
    EXPECT_EQ(read_back(driver, new_junk_bitmap(), 16, 16), std::vector<std::uint8_t>(16 * 16 * 4, 0));

    // Two pixels uploaded into the middle of a new bitmap; the rest reads zero.
    const handle partial = new_junk_bitmap();
    const std::uint32_t two[2] = {0xFF102030u, 0xFF405060u};
    // Two pixels at (5, 7) and nothing else. The clearing has to happen before they are written:
    // done later it would wipe them, and left out it would show 0xC5 around them.
    driver.update_bitmap(partial, sizeof(two), vec2(5, 7), vec2(2, 1), two, 0);
    std::vector<std::uint8_t> expected(16 * 16 * 4, 0);
    const std::uint8_t uploaded[8] = {0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255};
    // The pixels start at byte (7 * 16 + 5) * 4 = 468, in RGBA order as the read command returns
    // them.
    std::memcpy(&expected[(7 * 16 + 5) * 4], uploaded, sizeof(uploaded));
    EXPECT_EQ(read_back(driver, partial, 16, 16), expected);
}

} // namespace
} // namespace ulmaro::drivers
