// Golden compositions: a real window server with a guest client's group, windows of the three
// kinds and graphics contexts made and driven through command buffers, composed into the screen
// texture by the OpenGL driver on llvmpipe, read back and compared with cairo's rendering of
// the same scene: overlaps and z-order, nested windows, transparency with blending, shapes,
// clipping regions, drawing added after the first frame, a producer's surface frame turned by 90
// degrees and the guest's own screen buffer drawn over the windows (changed lines, a rectangle,
// a direct screen access's region).

#include <gtest/gtest.h>

#include <cairo/cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/graphics/command_builder.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/window_surface.h"
#include "services/window/window_server.h"
#include "support/immediate_ogl_driver.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::ints;
using test::words;
using test::ws_buffer;

namespace {

// A client of window server version 1.0, build 175: no opcode is renumbered for it.
constexpr std::uint32_t client_version = 0x00AF0001;

// Window-level opcodes.
enum window_op : std::uint16_t {
    op_set_extent = 1,
    op_set_ordinal_position = 5,
    op_activate = 14,
    op_begin_redraw = 17,
    op_end_redraw = 19,
    op_set_background_colour = 30,
    op_set_visible = 32,
    op_set_no_clear = 39,
    op_set_shape = 55,
    op_enable_alpha = 119,
    op_set_surface_configuration = 138,
};

constexpr std::uint16_t op_create_dsa = 81;
constexpr std::uint16_t dsa_request_access = 1;

// Graphics context opcodes for that build.
enum gc_op : std::uint16_t {
    gc_activate = 1,
    gc_deactivate = 2,
    gc_set_clipping_region = 3,
    gc_set_pen_style = 10,
    gc_set_brush_colour = 12,
    gc_set_brush_style = 13,
    gc_draw_rect = 59,
    gc_set_draw_mode = 74,
    gc_clear = 77,
};

constexpr std::uint32_t draw_mode_write_alpha = 32;

// Red, green, blue and alpha, and the guest's colour word for them: versions after 8.1a send
// red and blue the other way round.
struct colour {
    std::uint8_t r, g, b, a = 255;
    std::uint32_t word(epocver os) const {
        const std::uint32_t low = os > epoc81a ? b : r;
        const std::uint32_t high = os > epoc81a ? r : b;
        return std::uint32_t(a) << 24 | high << 16 | std::uint32_t(g) << 8 | low;
    }
};

struct fill {
    rect area;  // in window coordinates
    colour c;
};

enum class kind : std::uint32_t { storing = 0, backed = 1, blank = 2 };

struct window_spec {
    kind k = kind::storing;
    rect extent;  // position in the parent and size
    // Blank windows: the background colour; the others: what the window is cleared to in its
    // first redraw. Transparent windows clear nothing.
    colour base{255, 255, 255};
    std::vector<fill> fills;
    int parent = -1;  // an earlier window of the scene, or the group
    std::vector<rect> shape;  // in window coordinates; none when empty
    std::vector<rect> clip;   // the graphics context's clipping region, in window coordinates
    bool transparent = false;
    bool hidden = false;
};

// What the guest writes into its screen buffer after the windows: rows [top, top + rows) of a
// pattern, shown either as the refresh shows changed lines or through the given rectangle.
// With a direct screen access on a window, the rectangle is ignored and the access's visible
// region is drawn.
struct framebuffer_run {
    std::int32_t top = 0;
    std::int32_t rows = 0;
    std::optional<rect> through;
    int dsa_window = -1;
};

struct scene {
    const char *name = "";
    epocver os = epoc94;
    std::vector<window_spec> windows;
    // Windows brought in front of their siblings after all were made.
    std::vector<int> to_front;
    // Drawing that arrives outside a redraw after the first frame, into that window.
    int later_window = -1;
    std::vector<fill> later;
    // A surface of this window's size turned by 90 degrees, shown in that blank window.
    int surface_window = -1;
    std::optional<framebuffer_run> framebuffer;
};

// The surface's picture: a colour ramp with a marked corner, so a turn, flip or swap shows.
std::uint32_t surface_pixel(int x, int y, int w, int h) {
    if (x < w / 4 && y < h / 4) {
        return 0xFFFFFF00;
    }
    return 0xFF000000u | std::uint32_t(x * 255 / std::max(1, w - 1)) << 16 |
           std::uint32_t(y * 255 / std::max(1, h - 1)) << 8 | 0x40;
}

// What the guest writes into its 32-bit screen buffer (0x00RRGGBB words).
std::uint32_t framebuffer_pixel(int x, int y) {
    return std::uint32_t((x * 5) & 0xFF) << 16 | std::uint32_t((y * 7) & 0xFF) << 8 | std::uint32_t((x ^ y) & 0xFF);
}

std::vector<std::uint8_t> ltrb(const rect &r) {
    return ints({r.top.x, r.top.y, r.top.x + r.size.x, r.top.y + r.size.y});
}

class golden_world {
public:
    explicit golden_world(epocver os)
        : os(os)
        , m(os) {
        client = m.connect(&session, client_version);
        scr = m.server->get_screens();
        m.server->set_graphics_driver(&host.driver);
        // Compositions run when the test asks, on this thread, which holds the GL context.
        m.server->redraw_scheduler = &redraws;
        size = scr->current_mode().size;
        group = server_command(21, words({0x6000, 1}));
        gc = server_command(23);
    }
    ~golden_world() {
        const std::lock_guard guard(m.machine.kern->lock());
        m.server->redraw_scheduler = nullptr;
    }

    std::uint32_t server_command(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        const std::lock_guard guard(m.machine.kern->lock());
        return static_cast<std::uint32_t>(m.run(session, ws_buffer().record(opcode, client->self_handle(), payload)));
    }
    std::int32_t run(const ws_buffer &buffer, const std::vector<rect> &region = {}) {
        const std::lock_guard guard(m.machine.kern->lock());
        if (region.empty()) {
            return m.run(session, buffer);
        }
        // A region's rectangles travel in the descriptor of argument 2.
        std::string rects;
        for (const rect &r : region) {
            const auto bytes = ltrb(r);
            rects.append(bytes.begin(), bytes.end());
        }
        const std::uint32_t d = m.descriptor(buffer.bytes, static_cast<std::uint32_t>(buffer.bytes.size()));
        const std::uint32_t reply = m.descriptor("", 64);
        const std::uint32_t rd = m.descriptor(rects, static_cast<std::uint32_t>(rects.size()));
        return m.send(session, 0, kernel::ipc_arg(d, reply, rd, 4 | (4 << 3) | (4 << 6)));
    }
    std::int32_t run(std::uint32_t handle, std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        return run(ws_buffer().record(opcode, handle, payload));
    }

    // Makes the scene's windows, in order, and draws each as a guest does in its first redraw.
    void build(const scene &s) {
        for (const window_spec &w : s.windows) {
            const std::uint32_t parent = w.parent < 0 ? group : windows[static_cast<std::size_t>(w.parent)];
            const std::uint32_t handle = server_command(22,
                words({parent, static_cast<std::uint32_t>(0x100 + windows.size()), static_cast<std::uint32_t>(w.k), 0}));
            ASSERT_GT(static_cast<std::int32_t>(handle), 0);
            windows.push_back(handle);
            ASSERT_EQ(run(handle, op_set_extent, ints({w.extent.top.x, w.extent.top.y, w.extent.size.x, w.extent.size.y})), 0);
            if (w.k == kind::blank) {
                ASSERT_EQ(run(handle, op_set_background_colour, words({w.base.word(os)})), 0);
            }
            if (w.transparent) {
                ASSERT_EQ(run(handle, op_set_no_clear), 0);
                ASSERT_EQ(run(handle, op_enable_alpha), 0);
            }
            if (!w.shape.empty()) {
                ASSERT_EQ(run(ws_buffer().record(op_set_shape, handle, words({static_cast<std::uint32_t>(w.shape.size())})),
                              w.shape),
                    0);
            }
            ASSERT_EQ(run(handle, op_activate), 0);
            if (w.hidden) {
                ASSERT_EQ(run(handle, op_set_visible, words({0})), 0);
            }
            if (w.k == kind::blank) {
                continue;
            }
            const bool storing = w.k == kind::storing;
            if (storing) {
                ASSERT_EQ(run(handle, op_begin_redraw), 0);
            }
            draw(handle, w.fills, w.clip, w.transparent ? std::nullopt : std::optional<colour>(w.base));
            if (storing) {
                ASSERT_EQ(run(handle, op_end_redraw), 0);
            }
        }
        for (const int front : s.to_front) {
            ASSERT_EQ(run(windows[static_cast<std::size_t>(front)], op_set_ordinal_position, ints({0})), 0);
        }
        if (s.surface_window >= 0) {
            attach_turned_surface(s.windows[static_cast<std::size_t>(s.surface_window)].extent.size,
                windows[static_cast<std::size_t>(s.surface_window)]);
        }
    }

    // One batch: the context on the window, solid brush, no pen, write-alpha drawing, the
    // whole window cleared to the base colour, the clipping region, the rectangles.
    void draw(std::uint32_t window, const std::vector<fill> &fills, const std::vector<rect> &clip,
        std::optional<colour> base) {
        ws_buffer b;
        b.record(gc_activate, gc, words({window}));
        b.record(gc_set_pen_style, gc, words({0}));
        b.record(gc_set_brush_style, gc, words({1}));
        b.record(gc_set_draw_mode, gc, words({draw_mode_write_alpha}));
        if (base) {
            b.record(gc_set_brush_colour, gc, words({base->word(os)}));
            b.record(gc_clear, gc);
        }
        if (!clip.empty()) {
            b.record(gc_set_clipping_region, gc, words({static_cast<std::uint32_t>(clip.size())}));
        }
        for (const fill &f : fills) {
            b.record(gc_set_brush_colour, gc, words({f.c.word(os)}));
            b.record(gc_draw_rect, gc, ltrb(f.area));
        }
        b.record(gc_deactivate, gc);
        ASSERT_GE(run(b, clip), 0);
    }

    // A producer's frame, shown in the window through the guest's surface configuration
    // (orientation 3: turned by 90 degrees); the composition uploads it.
    void attach_turned_surface(vec2 window_size, std::uint32_t window) {
        // Turned, the surface fills the window: it is as wide as the window is tall.
        const vec2 sz(window_size.y, window_size.x);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(sz.x) * sz.y * 4);
        for (int y = 0; y < sz.y; y++) {
            for (int x = 0; x < sz.x; x++) {
                const std::uint32_t p = surface_pixel(x, y, sz.x, sz.y);
                const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                    static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)};
                std::memcpy(&pixels[(static_cast<std::size_t>(y) * sz.x + x) * 4], rgba, 4);
            }
        }
        surface = std::make_shared<window_surface>();
        surface_configuration config{};
        {
            const std::lock_guard guard(m.machine.kern->lock());
            config.id = m.server->register_surface(surface);
        }
        config.size = sizeof(config);
        config.orientation = 3;
        const std::int32_t extent[4] = {0, 0, window_size.x, window_size.y};
        const std::int32_t viewport[4] = {0, 0, sz.x, sz.y};
        std::memcpy(config.extent, extent, sizeof(extent));
        std::memcpy(config.viewport, viewport, sizeof(viewport));
        std::vector<std::uint8_t> payload(sizeof(config) + 4);
        std::memcpy(payload.data(), &config, sizeof(config));
        const std::uint32_t redraw = 1;
        std::memcpy(payload.data() + sizeof(config), &redraw, 4);
        ASSERT_EQ(run(window, op_set_surface_configuration, payload), 0);
        surface->active = true;
        ASSERT_TRUE(surface->update_data(pixels.data(), pixels.size(), sz));
    }

    // A frame as the animation scheduler draws it, under the kernel lock and the screen mutex.
    void compose() {
        const std::lock_guard guard(m.machine.kern->lock());
        const std::lock_guard screen_guard(scr->screen_mutex);
        scr->redraw_and_notify(&host.driver);
    }

    void write_framebuffer(const framebuffer_run &fb) {
        if (fb.dsa_window >= 0) {
            const std::uint32_t dsa = server_command(op_create_dsa);
            ASSERT_GT(static_cast<std::int32_t>(dsa), 0);
            // The completion counts the rectangles of the window's visible region.
            const std::uint32_t husband = windows[static_cast<std::size_t>(fb.dsa_window)];
            auto *canvas = dynamic_cast<canvas_base *>(client->get_object(husband));
            ASSERT_NE(canvas, nullptr);
            ASSERT_EQ(run(dsa, dsa_request_access, words({husband})),
                static_cast<std::int32_t>(canvas->visible_region.rects.size()));
            ASSERT_EQ(scr->active_dsa_count, 1);
        }
        const std::lock_guard guard(m.machine.kern->lock());
        m.server->map_direct_framebuffer(0);
        ASSERT_TRUE(scr->framebuffer_observer_on);
        ASSERT_EQ(scr->buffer_display_mode, 12);
        const std::uint32_t stride = scr->get_byte_width_for_mode(scr->buffer_display_mode);
        std::uint8_t *pixels = scr->framebuffer_pixels();
        ASSERT_NE(pixels, nullptr);
        for (int y = fb.top; y < fb.top + fb.rows; y++) {
            for (int x = 0; x < size.x; x++) {
                const std::uint32_t p = framebuffer_pixel(x, y);
                std::memcpy(pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, &p, 4);
            }
        }
        if (fb.through) {
            const guest_rect r = guest_rect::of(*fb.through);
            scr->sync_direct_framebuffer(false);
            scr->redraw_direct_framebuffer(&host.driver, m.machine.kern.get(), &r, 1);
        } else {
            ASSERT_TRUE(scr->sync_direct_framebuffer(true));
            scr->redraw_direct_framebuffer(&host.driver, m.machine.kern.get(), nullptr, 0);
        }
    }

    // The screen texture as RGB rows from the top.
    std::vector<std::uint8_t> read_screen() {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size.x) * size.y * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host.driver, scr->screen_texture, vec2(0, 0), size, 32, rgba.data()));
        return rgba;
    }

    epocver os;
    // The driver outlives the server, which releases its screens' bitmaps through it.
    test::immediate_gl_host host{vec2(64, 64), "golden_compositions"};
    test::window_server_machine m;
    test::recording_redraw_scheduler redraws;
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    screen *scr = nullptr;
    vec2 size;
    std::uint32_t group = 0;
    std::uint32_t gc = 0;
    std::vector<std::uint32_t> windows;
    std::shared_ptr<window_surface> surface;
};

// cairo's picture of the scene, as RGBA rows from the top. The windows are painted back to
// front: a parent before its children, siblings from the back (the ones made first, unless
// brought to the front) to the front, each within its own rectangle and shape.
class reference {
public:
    reference(const scene &s, vec2 size)
        : s(s)
        , size(size) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.x, size.y);
        cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // Front first within each parent: made later is in front; brought forward comes first.
        children.resize(s.windows.size() + 1);
        for (std::size_t i = 0; i < s.windows.size(); i++) {
            auto &list = children[static_cast<std::size_t>(s.windows[i].parent + 1)];
            list.insert(list.begin(), static_cast<int>(i));
        }
        for (const int front : s.to_front) {
            auto &list = children[static_cast<std::size_t>(s.windows[static_cast<std::size_t>(front)].parent + 1)];
            list.erase(std::find(list.begin(), list.end(), front));
            list.insert(list.begin(), front);
        }
    }
    ~reference() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    std::vector<std::uint8_t> paint(bool with_later) {
        paint_children(-1, vec2(0, 0), with_later);
        if (s.framebuffer) {
            paint_framebuffer(*s.framebuffer);
        }
        cairo_surface_flush(surface);
        const unsigned char *bytes = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(size.x) * size.y * 4);
        for (int y = 0; y < size.y; y++) {
            for (int x = 0; x < size.x; x++) {
                std::uint32_t p;
                std::memcpy(&p, bytes + y * stride + x * 4, 4);
                std::uint8_t *out = &rows[(static_cast<std::size_t>(y) * size.x + x) * 4];
                out[0] = static_cast<std::uint8_t>(p >> 16);
                out[1] = static_cast<std::uint8_t>(p >> 8);
                out[2] = static_cast<std::uint8_t>(p);
                out[3] = 255;
            }
        }
        return rows;
    }

private:
    void paint_children(int parent, vec2 origin, bool with_later) {
        const auto &list = children[static_cast<std::size_t>(parent + 1)];
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const window_spec &w = s.windows[static_cast<std::size_t>(*it)];
            if (w.hidden) {
                continue;
            }
            const vec2 at = origin + w.extent.top;
            painted.emplace_back(*it, rect(at, w.extent.size));
            paint_window(*it, w, at, with_later);
            paint_children(*it, at, with_later);
        }
    }

    void clip_to(const std::vector<rect> &rects, vec2 at) {
        for (const rect &r : rects) {
            cairo_rectangle(cr, at.x + r.top.x, at.y + r.top.y, r.size.x, r.size.y);
        }
        cairo_clip(cr);
    }

    void paint_window(int index, const window_spec &w, vec2 at, bool with_later) {
        cairo_save(cr);
        clip_to({rect(vec2(0, 0), w.extent.size)}, at);
        if (!w.shape.empty()) {
            clip_to(w.shape, at);
        }
        if (!w.transparent) {
            fill_rect(rect(vec2(0, 0), w.extent.size), w.base, at);
        }
        if (index == s.surface_window) {
            paint_turned_surface(w, at);
        }
        cairo_save(cr);
        if (!w.clip.empty()) {
            clip_to(w.clip, at);
        }
        for (const fill &f : w.fills) {
            fill_rect(f.area, f.c, at);
        }
        cairo_restore(cr);
        if (with_later && index == s.later_window) {
            for (const fill &f : s.later) {
                fill_rect(f.area, f.c, at);
            }
        }
        cairo_restore(cr);
    }

    void fill_rect(const rect &r, colour c, vec2 at) {
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
        cairo_rectangle(cr, at.x + r.top.x, at.y + r.top.y, r.size.x, r.size.y);
        cairo_fill(cr);
    }

    // Turned a quarter clockwise about the window's top-right corner: the surface's top row
    // runs down the window's right edge.
    void paint_turned_surface(const window_spec &w, vec2 at) {
        const int sw = w.extent.size.y, sh = w.extent.size.x;
        cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
        cairo_surface_flush(image);
        unsigned char *bytes = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < sh; y++) {
            for (int x = 0; x < sw; x++) {
                const std::uint32_t p = surface_pixel(x, y, sw, sh);
                std::memcpy(bytes + y * stride + x * 4, &p, 4);
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_save(cr);
        cairo_translate(cr, at.x + w.extent.size.x, at.y);
        cairo_rotate(cr, M_PI / 2);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 0, 0, sw, sh);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
    }

    void paint_framebuffer(const framebuffer_run &run) {
        cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.x, size.y);
        cairo_surface_flush(image);
        unsigned char *bytes = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < size.y; y++) {
            for (int x = 0; x < size.x; x++) {
                const std::uint32_t p = framebuffer_pixel(x, y);
                std::memcpy(bytes + y * stride + x * 4, &p, 4);
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_save(cr);
        cairo_rectangle(cr, 0, run.top, size.x, run.rows);
        cairo_clip(cr);
        if (run.dsa_window >= 0) {
            // The window's rectangle, less every window painted after it, in front.
            auto at = std::find_if(
                painted.begin(), painted.end(), [&](const auto &p) { return p.first == run.dsa_window; });
            const rect own = at->second;
            cairo_rectangle(cr, own.top.x, own.top.y, own.size.x, own.size.y);
            cairo_clip(cr);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            for (++at; at != painted.end(); ++at) {
                cairo_rectangle(cr, own.top.x, own.top.y, own.size.x, own.size.y);
                cairo_rectangle(cr, at->second.top.x, at->second.top.y, at->second.size.x, at->second.size.y);
                cairo_clip(cr);
            }
        } else if (run.through) {
            cairo_rectangle(cr, run.through->top.x, run.through->top.y, run.through->size.x, run.through->size.y);
            cairo_clip(cr);
        }
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
    }

    const scene &s;
    vec2 size;
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = nullptr;
    std::vector<std::vector<int>> children;
    // Windows with their screen rectangles, in the order painted.
    std::vector<std::pair<int, rect>> painted;
};

void write_ppm(const std::string &name, const std::vector<std::uint8_t> &rgba, vec2 size) {
    std::ofstream out(std::string(::testing::TempDir()) + name + ".ppm", std::ios::binary);
    out << "P6\n" << size.x << " " << size.y << "\n255\n";
    for (std::size_t i = 0; i < rgba.size() / 4; i++) {
        out.write(reinterpret_cast<const char *>(&rgba[i * 4]), 3);
    }
}

// Channels must agree within 2 on all but 0.5% of the pixels.
void expect_same(const std::string &name, const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &want,
    vec2 size) {
    ASSERT_EQ(got.size(), want.size());
    int off = 0;
    std::string first;
    for (std::size_t i = 0; i < got.size() / 4; i++) {
        for (int c = 0; c < 3; c++) {
            if (std::abs(got[i * 4 + c] - want[i * 4 + c]) > 2) {
                if (off < 5) {
                    first += " (" + std::to_string(i % static_cast<std::size_t>(size.x)) + "," +
                             std::to_string(i / static_cast<std::size_t>(size.x)) + ") channel " + std::to_string(c) +
                             " is " + std::to_string(got[i * 4 + c]) + " not " + std::to_string(want[i * 4 + c]) + ";";
                }
                off++;
                break;
            }
        }
    }
    EXPECT_LE(off, size.x * size.y / 200) << name << ": " << off << " pixels differ, first" << first;
    if (off > size.x * size.y / 200) {
        write_ppm("golden_" + name + "_ours", got, size);
        write_ppm("golden_" + name + "_cairo", want, size);
    }
}

const colour red{220, 40, 30};
const colour green{30, 200, 60};
const colour blue{40, 60, 220};
const colour yellow{240, 220, 20};
const colour grey{128, 128, 128};

window_spec win(kind k, rect extent, colour base, std::vector<fill> fills = {}, int parent = -1) {
    window_spec w;
    w.k = k;
    w.extent = extent;
    w.base = base;
    w.fills = std::move(fills);
    w.parent = parent;
    return w;
}

std::vector<scene> make_scenes() {
    std::vector<scene> out;
    const auto add = [&](const char *name, std::vector<window_spec> windows) -> scene & {
        scene &s = out.emplace_back();
        s.name = name;
        s.windows = std::move(windows);
        return s;
    };
    using enum kind;
    // Blank windows are drawn on screens that do not blit off-screen: OS 8.1a and before. The
    // last made is in front, unless another is brought forward after it.
    add("overlaps_and_order",
        {win(storing, rect(10, 10, 100, 80), red, {{rect(10, 10, 20, 20), yellow}}),
            win(backed, rect(60, 40, 90, 90), green, {{rect(5, 50, 60, 10), blue}}),
            win(blank, rect(30, 110, 120, 60), blue),
            win(storing, rect(0, 60, 50, 70), grey, {{rect(0, 0, 50, 5), red}})})
        .to_front = {0};
    out.back().os = epoc81a;

    std::vector<window_spec> nested = {win(storing, rect(8, 8, 160, 190), grey),
        win(storing, rect(20, 20, 100, 60), blue, {}, 0), win(blank, rect(10, 10, 30, 30), yellow, {}, 1),
        win(storing, rect(40, 100, 100, 60), red, {}, 0)};
    nested[3].hidden = true;
    add("nested_and_hidden", nested).os = epoc81a;

    // Blending keeps the brush's alpha on the newer layout.
    std::vector<window_spec> see_through = {
        win(storing, rect(0, 0, 176, 208), blue, {{rect(0, 100, 176, 108), green}}),
        win(storing, rect(20, 30, 130, 140), {},
            {{rect(0, 0, 60, 60), colour{255, 255, 255, 128}}, {rect(40, 40, 90, 60), colour{255, 0, 0, 64}},
                {rect(10, 110, 40, 20), yellow}})};
    see_through[1].transparent = true;
    add("transparency_and_blending", see_through).os = epoc95;

    std::vector<window_spec> shaped = {win(storing, rect(0, 0, 176, 208), grey),
        win(storing, rect(20, 20, 120, 120), red, {{rect(0, 0, 120, 40), yellow}}),
        win(storing, rect(30, 130, 130, 70), green, {{rect(0, 0, 130, 70), blue}, {rect(10, 10, 110, 50), yellow}})};
    shaped[1].shape = {rect(0, 0, 60, 60), rect(60, 60, 60, 60)};
    shaped[2].clip = {rect(0, 0, 40, 70), rect(80, 20, 50, 30)};
    add("shapes_and_clipping_regions", shaped);

    scene &later = add("drawing_after_the_first_frame",
        {win(storing, rect(0, 0, 176, 208), grey), win(storing, rect(30, 30, 100, 100), blue),
            win(storing, rect(80, 80, 80, 80), green)});
    later.later_window = 1;
    later.later = {{rect(10, 10, 30, 30), yellow}, {rect(40, 60, 60, 30), red}};

    scene &turned = add(
        "surface_turned_a_quarter", {win(storing, rect(0, 0, 176, 208), grey), win(blank, rect(20, 30, 120, 80), red)});
    turned.surface_window = 1;
    turned.os = epoc81a;

    const std::vector<window_spec> under_buffer = {
        win(storing, rect(0, 0, 176, 208), grey), win(storing, rect(30, 30, 100, 150), blue)};
    add("framebuffer_changed_lines", under_buffer).framebuffer = framebuffer_run{60, 40, std::nullopt, -1};
    // The rectangle reaches past the screen: what is on it is drawn.
    add("framebuffer_rectangle", under_buffer).framebuffer = framebuffer_run{0, 208, rect(100, 150, 200, 100), -1};
    // A direct screen access on the window behind: its visible part is drawn, whatever the
    // rectangle says.
    add("framebuffer_direct_screen_access",
        {win(storing, rect(0, 0, 176, 208), grey), win(storing, rect(20, 40, 120, 100), blue),
            win(storing, rect(90, 90, 70, 80), green)})
        .framebuffer = framebuffer_run{0, 208, rect(0, 0, 10, 10), 1};
    return out;
}

TEST(golden_composition, scenes_match_cairo) {
    for (const scene &s : make_scenes()) {
        SCOPED_TRACE(s.name);
        golden_world w(s.os);
        ASSERT_EQ(w.size, vec2(176, 208));
        w.build(s);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        w.compose();
        reference want(s, w.size);
        if (s.later_window >= 0) {
            w.draw(w.windows[static_cast<std::size_t>(s.later_window)], s.later, {}, std::nullopt);
            w.compose();
        }
        if (s.framebuffer) {
            w.write_framebuffer(*s.framebuffer);
        }
        expect_same(s.name, w.read_screen(), want.paint(true), w.size);
    }
}

}  // namespace
