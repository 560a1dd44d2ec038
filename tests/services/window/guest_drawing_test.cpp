// A guest program draws through the window server end to end: ulmaro-exe-run boots the
// synthetic device with the real kernel and window server, the program (tests/guest/programs/
// device/ws_draw.c, through the window server client kit) creates a group, a window and a
// context and draws its scene inside a redraw, the window server composes screen 0 through the
// OpenGL driver on llvmpipe, and the tool writes what it composed as a PNG. cairo paints the same
// scene from its description and the pixel rule (a coordinate names the pixel whose top-left
// corner it is; a one-pixel straight line covers the pixels from its first to its last, both
// ends included). Where the rule fixes every pixel (fills, the line and the rectangle's outline) the
// pictures must agree exactly, up to 2 per channel; inside the ellipses' boxes, whose outlines
// and rims follow polygons of their own, every pixel of each must be within 8 per channel of a
// pixel at most one step away in the other, on all but 0.1% of the pixels. A second program
// (ws_close.c) closes its session with its window on the screen, which must then be composed
// without it.

#include "common/test_support.h"
#include "support/command_output.h"

#include <cairo/cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int screen_w = 176;
constexpr int screen_h = 208;

struct rgb {
    int r, g, b;
};

// The scene of ws_draw.c, in screen coordinates: the window stands at (8, 12).
constexpr int win_x = 8;
constexpr int win_y = 12;
constexpr rgb background{20, 40, 110};
constexpr rgb yellow{250, 220, 0};
constexpr rgb red{220, 0, 0};
constexpr rgb green{0, 180, 60};
constexpr rgb white{255, 255, 255};
constexpr rgb black{0, 0, 0};
constexpr rgb magenta{200, 0, 200};

struct picture {
    int width = 0;
    int height = 0;
    std::vector<rgb> pixels;
    const rgb &at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

picture picture_of(cairo_surface_t *surface) {
    picture out;
    cairo_surface_flush(surface);
    out.width = cairo_image_surface_get_width(surface);
    out.height = cairo_image_surface_get_height(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < out.height; y++) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < out.width; x++) {
            out.pixels.push_back({static_cast<int>(row[x] >> 16 & 0xFF), static_cast<int>(row[x] >> 8 & 0xFF),
                static_cast<int>(row[x] & 0xFF)});
        }
    }
    return out;
}

picture load_png(const std::string &path) {
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    picture out;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        out = picture_of(surface);
    }
    cairo_surface_destroy(surface);
    return out;
}

void set(cairo_t *cr, rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void fill_box(cairo_t *cr, rgb c, double left, double top, double right, double bottom) {
    set(cr, c);
    cairo_rectangle(cr, win_x + left, win_y + top, right - left, bottom - top);
    cairo_fill(cr);
}

// The pixels of a one-pixel straight line from (x0, y0) to (x1, y1), both included.
void line(cairo_t *cr, rgb c, int x0, int y0, int x1, int y1) {
    set(cr, c);
    cairo_rectangle(cr, win_x + std::min(x0, x1), win_y + std::min(y0, y1), std::abs(x1 - x0) + 1,
        std::abs(y1 - y0) + 1);
    cairo_fill(cr);
}

void ellipse_path(cairo_t *cr, double cx, double cy, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, win_x + cx, win_y + cy);
    cairo_scale(cr, rx, ry);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979);
    cairo_restore(cr);
}

// The pixels covered by the ellipse inscribed in the rectangle.
void fill_ellipse(cairo_t *cr, rgb c, double left, double top, double right, double bottom) {
    set(cr, c);
    ellipse_path(cr, (left + right) / 2, (top + bottom) / 2, (right - left) / 2, (bottom - top) / 2);
    cairo_fill(cr);
}

// A one-pixel outline through the centres of the rectangle's outermost pixels.
void outline_ellipse(cairo_t *cr, rgb c, double left, double top, double right, double bottom) {
    set(cr, c);
    ellipse_path(cr, (left + right) / 2, (top + bottom) / 2, (right - left - 1) / 2, (bottom - top - 1) / 2);
    cairo_stroke(cr);
}

using painter = std::function<void(cairo_t *)>;

picture paint(const painter &scene) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen_w, screen_h);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1);
    set(cr, black);
    cairo_paint(cr);
    scene(cr);
    cairo_destroy(cr);
    picture out = picture_of(surface);
    cairo_surface_destroy(surface);
    return out;
}

// What the window server draws for the program, step by step as the program asks for it. A
// rectangle with a pen is its outline through the corners (10, 10), (70, 10), (70, 50) and
// (10, 50), under the brush's fill of the box (10, 10)-(70, 50), which hides its top and left
// edges: the right edge (column 70) and the bottom one (row 50) show beside it.
struct scene_parts {
    bool first_rectangle = true;
    rgb magenta_ellipse = magenta;
};

void paint_scene(cairo_t *cr, const scene_parts &parts) {
    fill_box(cr, background, 0, 0, 160, 184);
    if (parts.first_rectangle) {
        line(cr, red, 10, 10, 70, 10);
        line(cr, red, 70, 10, 70, 50);
        line(cr, red, 70, 50, 10, 50);
        line(cr, red, 10, 50, 10, 10);
        fill_box(cr, yellow, 10, 10, 70, 50);
    }
    fill_box(cr, green, 90, 10, 150, 60);
    line(cr, white, 0, 80, 159, 80);
    fill_ellipse(cr, white, 20, 100, 100, 160);
    outline_ellipse(cr, black, 20, 100, 100, 160);
    fill_ellipse(cr, parts.magenta_ellipse, 110, 100, 150, 170);
    fill_box(cr, background, 120, 20, 140, 40);
}

bool close_to(const rgb &a, const rgb &b, int tolerance = 8) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The ellipses' boxes in screen coordinates, a pixel wider all round.
bool near_an_ellipse(int x, int y) {
    const int boxes[2][4] = {{20, 100, 100, 160}, {110, 100, 150, 170}};
    for (const auto &b : boxes) {
        if (x >= win_x + b[0] - 1 && x <= win_x + b[2] && y >= win_y + b[1] - 1 && y <= win_y + b[3]) {
            return true;
        }
    }
    return false;
}

// Pixels of `a` near the ellipses with no close pixel within one step in `b`.
int unmatched_near_ellipses(const picture &a, const picture &b) {
    int count = 0;
    for (int y = 0; y < a.height; y++) {
        for (int x = 0; x < a.width; x++) {
            if (!near_an_ellipse(x, y)) {
                continue;
            }
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; dy++) {
                for (int dx = -1; dx <= 1 && !found; dx++) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    found = nx >= 0 && ny >= 0 && nx < b.width && ny < b.height && close_to(a.at(x, y), b.at(nx, ny));
                }
            }
            count += found ? 0 : 1;
        }
    }
    return count;
}

// Whether the pictures agree (see the top of the file); the counts go to the test's log.
::testing::AssertionResult agree(const picture &shot, const picture &golden) {
    if (shot.width != golden.width || shot.height != golden.height) {
        return ::testing::AssertionFailure() << "the screenshot is " << shot.width << "x" << shot.height
                                             << ", the golden image " << golden.width << "x" << golden.height;
    }
    for (int y = 0; y < shot.height; y++) {
        for (int x = 0; x < shot.width; x++) {
            if (!near_an_ellipse(x, y) && !close_to(shot.at(x, y), golden.at(x, y), 2)) {
                const rgb &s = shot.at(x, y);
                const rgb &g = golden.at(x, y);
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << s.r << "," << s.g
                                                     << "," << s.b << ", the rule says " << g.r << "," << g.g << ","
                                                     << g.b;
            }
        }
    }
    const int limit = shot.width * shot.height / 1000;
    const int shot_off = unmatched_near_ellipses(shot, golden);
    const int golden_off = unmatched_near_ellipses(golden, shot);
    if (shot_off > limit || golden_off > limit) {
        return ::testing::AssertionFailure() << shot_off << " pixels of the screenshot and " << golden_off
                                             << " of the golden image by the ellipses have no match (at most "
                                             << limit << ")";
    }
    return ::testing::AssertionSuccess() << shot_off << " and " << golden_off << " unmatched by the ellipses";
}

struct run_result {
    int status = -1;
    std::string output;
};

run_result run_tool(const std::string &arguments) {
    run_result result;
    result.output = ulmaro::test::run_command(ulmaro::test::shell_quoted(ULMARO_EXE_RUN) + " " + arguments,
        &result.status);
    return result;
}

// Options and the program, as the tool's command line takes them.
struct program_run {
    const char *name;
    const char *options;
    const char *program;
};

void PrintTo(const program_run &run, std::ostream *out) { *out << run.name; }

// A folder for the screenshots of one test.
class screenshot_folder {
protected:
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                   ("guest_drawing_" + std::to_string(getpid()));
    screenshot_folder() { std::filesystem::create_directories(folder); }
    ~screenshot_folder() { std::filesystem::remove_all(folder); }
};

class guest_drawing : public ::testing::TestWithParam<program_run>, protected screenshot_folder {};
class guest_drawing_session : public ::testing::Test, protected screenshot_folder {};

TEST_P(guest_drawing, the_composed_screen_matches_cairos_rendering_of_the_scene) {
    const std::string shot = (folder / "screen.png").string();
    const run_result run = run_tool(std::string(GetParam().options) + " --screenshot " +
                                    ulmaro::test::shell_quoted(shot) + " " + GetParam().program);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("scene drawn: 0\n"), std::string::npos) << run.output;
    const picture screen = load_png(shot);
    ASSERT_EQ(screen.width, screen_w);

    EXPECT_TRUE(agree(screen, paint([](cairo_t *cr) { paint_scene(cr, {}); })));
    // The comparison sees a missing shape and a wrong colour.
    EXPECT_FALSE(agree(screen, paint([](cairo_t *cr) { paint_scene(cr, {.first_rectangle = false}); })));
    EXPECT_FALSE(agree(screen, paint([](cairo_t *cr) { paint_scene(cr, {.magenta_ellipse = red}); })));
}

INSTANTIATE_TEST_SUITE_P(programs, guest_drawing,
    ::testing::Values(program_run{"arm_dynarmic", "--cpu dynarmic", ULMARO_WS_DRAW_ARM},
        program_run{"thumb_dyncom", "--cpu dyncom", ULMARO_WS_DRAW_THUMB},
        // 9.5: the newer screen layout, and the later graphics context numbering.
        program_run{"arm_dynarmic_epoc95", "--cpu dynarmic --os epoc95", ULMARO_WS_DRAW_ARM_95}),
    [](const ::testing::TestParamInfo<program_run> &info) { return std::string(info.param.name); });

// The program fills its window, then closes its session before it ends: the screen is composed
// again without the window.
TEST_F(guest_drawing_session, a_closed_session_takes_its_window_off_the_screen) {
    const std::string shot = (folder / "closed.png").string();
    const run_result run = run_tool("--screenshot " + ulmaro::test::shell_quoted(shot) + " " ULMARO_WS_CLOSE_ARM);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("closed, waited: 0\n"), std::string::npos) << run.output;
    const picture screen = load_png(shot);
    ASSERT_EQ(screen.width, screen_w);
    EXPECT_TRUE(agree(screen, paint([](cairo_t *) {})));
}

TEST(guest_drawing_tool, a_run_that_composes_no_picture_fails_and_says_why) {
    const std::string shot = (std::filesystem::path(::testing::TempDir()) /
                              ("no_picture_" + std::to_string(getpid()) + ".png")).string();
    const run_result run = run_tool("--screenshot " + ulmaro::test::shell_quoted(shot) + " " + ULMARO_HELLO_ELF +
                                    " 2>&1");
    EXPECT_EQ(run.status, 125);
    EXPECT_NE(run.output.find("the window server composed no picture of screen 0"), std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(shot));
}

} // namespace
