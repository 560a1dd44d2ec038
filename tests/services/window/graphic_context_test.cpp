// Graphics contexts driven through a client's command buffers: the opcode maps, colour words,
// submission, clipping, the once-per-batch flush, activation, fonts and bitmaps, text and
// snapshots. Windows are recording canvases; the font and bitmap server is a fake that owns
// its objects and destroys them when their last reference goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "kernel/kernel_obj.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/fbs_link.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "services/window/bitmap/wsbitmap.h"
#include "support/captured_log.h"
#include "support/fake_fbs_server.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"
#include "recording_canvas.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using epoc::test::recording_canvas;
using ulmaro::test::ints;
using ulmaro::test::words;
using ulmaro::test::ws_buffer;
using ulmaro::test::fake_fbs;
using ulmaro::test::fake_object;
using ulmaro::test::owning_container;
using kind = gdi_store_command_kind;

namespace {

// Window server versions (major 1, minor 0, build in the top half) served by each map.
constexpr std::uint32_t build_0x8b = 0x008B0001;
// The tests sit on the edges between the maps. On epoc94 build 0x8B gets map 1 and build 0x8C map
// 3, while build 0x98 gets map 4 even on epoc80. A different build here would move a test to
// another opcode map.
constexpr std::uint32_t build_0x8c = 0x008C0001;
constexpr std::uint32_t build_0x98 = 0x00980001;

// Opcodes of map 4 (build above 0x97).
enum map4 : std::uint16_t {
    // The numbers hold for map 4 only: 61 is a bitblt here but sets the draw mode in map 1. A test
    // that uses these names needs a client served by map 4, which the default version of gc_rig
    // gives on each system the tests pass.
    op_free = 0,
    op_activate = 1,
    op_deactivate = 2,
    op_set_clipping_region = 3,
    op_set_clipping_rect = 4,
    op_cancel_clipping_region = 5,
    op_set_pen_color = 9,
    op_set_pen_style = 10,
    op_set_brush_color = 12,
    op_set_brush_style = 13,
    op_set_brush_origin = 14,
    op_use_brush_pattern = 15,
    op_plot = 19,
    op_draw_bitmap = 30,
    op_draw_bitmap_rect = 31,
    op_draw_bitmap_masked = 33,
    op_draw_text = 35,
    op_draw_box_text = 43,
    op_draw_box_text_aligned = 44,
    op_set_origin = 57,
    op_draw_rect = 59,
    op_bitblt = 61,
    op_bitblt_masked = 63,
    op_ws_bitblt = 64,
    op_use_font = 68,
    op_discard_font = 71,
    op_set_draw_mode = 74,
    op_clear_rect = 76,
    op_reset = 78,
};

// The status a batch leaves when its last record completes nothing: activation's reply.
constexpr std::int32_t device_handle = 0x77;

// A 76-byte bitmap record of the size.
std::array<std::uint8_t, 76> bitmap_record_of(std::int32_t width, std::int32_t height) {
    // The rest of the record stays zero. For a 10 x 8 bitmap, bytes 28 to 31 hold 10 and bytes 32
    // to 35 hold 8, in the byte order of the host.
    std::array<std::uint8_t, 76> record{};
    std::memcpy(record.data() + 28, &width, 4);
    std::memcpy(record.data() + 32, &height, 4);
    return record;
}


std::vector<std::uint8_t> with_text(std::vector<std::uint8_t> head, const std::u16string &text) {
    // The characters go in as raw 16-bit units with no length and no terminator. The caller writes
    // the length into the head, so that a test can state a wrong one. ints({3, 4, 2}) with "hi"
    // gives 12 + 4 = 16 bytes.
    const std::size_t at = head.size();
    head.resize(at + text.size() * 2);
    std::memcpy(head.data() + at, text.data(), text.size() * 2);
    return head;
}

// A client of one window server version with a window group (made on a screen device of
// handle 0x77), a graphics context, two canvases in the group, a window of another kind and a
// fake font and bitmap server. The screen's display mode has alpha.
struct gc_rig {
    // Builds the parts in the order they depend on each other: the client before the group, and
    // the group before the canvases, which are children of its top. No context is activated yet,
    // so a test that draws has to call activate first.
    explicit gc_rig(epocver os = epoc94, std::uint32_t version = build_0x98)
        : m(os) {
        // The server is created under the name that belongs to this system version, so the name
        // has to follow os and cannot be fixed.
        fbs = m.machine.kern->create<fake_fbs>(get_fbs_server_name_by_epocver(os));
        client = m.connect(&session, version);
        scr = m.server->get_screens();
        scr->display_mode = 12;
        // The server only borrows the scheduler, which is a member of this rig. The destructor has
        // to take the pointer back.
        m.server->redraw_scheduler = &redraws;
        group = std::make_unique<window_group>(client, scr, scr->root.get(), 0x6000);
        // Activation answers with this value, so the tests take a status equal to device_handle as
        // proof that an activation succeeded.
        group->screen_device_handle = device_handle;
        canvas_a = add_canvas({100, 80});
        canvas_b = add_canvas({50, 40});
        gc_handle = client->add_object(std::make_unique<graphic_context>(client, nullptr));
        // A live object of the same client, but not a window that a context may draw to. It lets
        // the tests tell a handle of the wrong kind from a handle that does not exist.
        other_kind = client->add_object(std::make_unique<top_canvas>(client, scr, group.get()));
    }
    // redraws is declared after m and so is destroyed before it. Without this line the server
    // would hold a dangling scheduler while the machine is torn down.
    ~gc_rig() { m.server->redraw_scheduler = nullptr; }

    // The client takes ownership and the caller gets a handle. A size of {0, 0} is allowed and
    // makes an empty window, to which a context can be bound without becoming active.
    std::uint32_t add_canvas(vec2 size) {
        auto made = std::make_unique<recording_canvas>(client, scr, group->top.get(), size);
        return client->add_object(std::move(made));
    }
    // The handle must name a live recording_canvas, since the result of the cast is dereferenced
    // unchecked. After the canvas is deleted, neither this call nor a reference taken from it
    // earlier may be used.
    recording_canvas &canvas(std::uint32_t handle) { return *dynamic_cast<recording_canvas *>(client->get_object(handle)); }
    // Looks the context up anew on each call. Once it has been freed or deleted, get_object gives
    // null for the handle and gc() must not be called.
    graphic_context &gc() { return *static_cast<graphic_context *>(client->get_object(gc_handle)); }

    // Activation, as guest requests run, under the kernel lock.
    std::int32_t run(const ws_buffer &buffer) {
        const std::lock_guard guard(m.machine.kern->lock());
        return m.run(session, buffer);
    }
    // Sends one record in a buffer of its own, so the batch ends right after it and any pending
    // redraw request is made before this returns. Tests about batches build a ws_buffer instead.
    std::int32_t run(std::uint16_t opcode, const std::vector<std::uint8_t> &data = {}) {
        return run(ws_buffer().record(opcode, gc_handle, data));
    }
    // Runs the buffer with a region of the rectangles in argument 2, in a descriptor of that
    // maximum length.
    std::int32_t run_with_region(const ws_buffer &buffer, const std::vector<std::uint8_t> &rects, std::uint32_t max) {
        // Built by hand because the region travels outside the command buffer. The flags give each
        // of the three arguments a 3-bit type, the same for all. max is separate from the number
        // of bytes filled in, so a test can offer a descriptor that is too small.
        const std::lock_guard guard(m.machine.kern->lock());
        const std::uint32_t d = m.descriptor(buffer.bytes, static_cast<std::uint32_t>(buffer.bytes.size()));
        const std::uint32_t reply = m.descriptor("", 64);
        const std::uint32_t region = m.descriptor(std::string(rects.begin(), rects.end()), max);
        return m.send(session, 0, kernel::ipc_arg(d, reply, region, 4 | (4 << 3) | (4 << 6)));
    }
    // Gives device_handle on success and gc_error_bad_handle for a refused target. A success also
    // resets state such as the origin and loads the brush colour from the window, so tests set
    // their drawing state after this call.
    std::int32_t activate(std::uint32_t canvas) { return run(op_activate, words({canvas})); }

    // Registers the object both by id and with its record. The new object starts with one
    // reference, which stands for the server's own, and *destroyed becomes true when the last
    // reference goes.
    fake_object *bitmap(std::uint32_t id, const std::uint8_t *record, bool *destroyed = nullptr) {
        fake_object *made = objects.make(id, destroyed);
        fbs->objects[id] = made;
        fbs->records[made] = record;
        return made;
    }
    // Registers the object by id only, with no bitmap record. Fonts and bitmaps share one id space
    // in the fake, which is how a test can pass a font where a bitmap is expected.
    fake_object *font(std::uint32_t id, bool *destroyed = nullptr) {
        fake_object *made = objects.make(id, destroyed);
        fbs->objects[id] = made;
        return made;
    }

    // Declared first, so that the objects outlive the client that may hold them.
    owning_container objects;
    // Declared after objects and before redraws. Members are destroyed in reverse order, so the
    // scheduler goes first, then the machine with its client, and the fake objects last.
    ulmaro::test::window_server_machine m;
    ulmaro::test::recording_redraw_scheduler redraws;
    screen *scr = nullptr;
    std::unique_ptr<window_group> group;
    fake_fbs *fbs = nullptr;
    // Filled in by connect in the constructor. Each later request is sent through it.
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    // Handles are kept instead of pointers because tests delete canvases and contexts in the
    // middle of a run.
    std::uint32_t canvas_a = 0;
    std::uint32_t canvas_b = 0;
    std::uint32_t gc_handle = 0;
    std::uint32_t other_kind = 0;
};

// All four bytes of the word differ, so any wrong move shows. 0x04030201 has 01 in byte 0 and 03
// in byte 2; exchanging them gives 0x04010203, with 02 and the top byte 04 left in place. The pair
// epoc81b and epoc81a marks the boundary.
TEST(graphic_context, colour_words_exchange_bytes_0_and_2_above_epoc81a) {
    const struct {
        epocver os;
        std::uint32_t stored;
    } cases[] = {
        {epoc94, 0x04010203},
        {epoc91, 0x04010203},
        {epoc81b, 0x04010203},
        {epoc81a, 0x04030201},
        {epoc80, 0x04030201},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.os);
        gc_rig rig(c.os);
        // No window is bound in this test: colours are state of the context and are stored without
        // a target.
        EXPECT_EQ(rig.run(op_set_brush_color, words({0x04030201})), 0);
        EXPECT_EQ(rig.run(op_set_pen_color, words({0x04030201})), 0);
        EXPECT_EQ(rig.gc().brush_color, c.stored);
        EXPECT_EQ(rig.gc().pen_color, c.stored);
    }
}

// Alpha and draw mode decide together. In mode 32 any alpha tried below 255 gives a blend,
// including 0, which is still sent and not dropped. Alpha 255 stays a plain fill, and so does
// alpha 254 in modes 1 and 2.
TEST(graphic_context, translucent_fills_become_blends_in_draw_mode_32_only) {
    const struct {
        std::uint32_t alpha;
        std::uint32_t mode;
        kind expected;
    } cases[] = {
        {254, 32, kind::blend_rect},
        {0, 32, kind::blend_rect},
        {255, 32, kind::fill_rect},
        {254, 1, kind::fill_rect},
        {254, 2, kind::fill_rect},
    };
    for (const auto &c : cases) {
        // Gives each case its own label: alpha 254 with mode 32 reads 25432, and with mode 1 it
        // reads 25401.
        SCOPED_TRACE(c.alpha * 100 + c.mode);
        gc_rig rig;
        // Activation comes first because it replaces the brush colour with the window's background
        // and puts the origin back to {0, 0}. State set earlier would be lost.
        ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
        ws_buffer batch;
        // Only the first record names the context; those with std::nullopt go to the object named
        // before them. On epoc94 the word is stored with bytes 0 and 2 exchanged, so 0x102030
        // comes out as red 0x10, green 0x20 and blue 0x30.
        batch.record(op_set_brush_color, rig.gc_handle, words({(c.alpha << 24) | 0x102030}))
            .record(op_set_draw_mode, std::nullopt, words({c.mode}))
            .record(op_set_origin, std::nullopt, ints({5, 6}))
            .record(op_clear_rect, std::nullopt, ints({1, 2, 11, 22}));
        EXPECT_EQ(rig.run(batch), 0);
        const gdi_store_command &last = rig.canvas(rig.canvas_a).commands.back();
        EXPECT_EQ(last.kind, c.expected);
        // Rectangles arrive as two corners and are recorded as position and size. Corners (1, 2)
        // and (11, 22) with origin (5, 6) give position (6, 8) and size 10 x 20.
        EXPECT_EQ(last.payload.rect_fill.area, (rect{6, 8, 10, 20}));
        EXPECT_EQ(last.payload.rect_fill.colour, (gdi_colour{{0x10, 0x20, 0x30, c.alpha}}));
    }
}

// Follows the clipping command a context sends as its sources combine: the window, the redraw
// rectangle, the client's clipping rectangle and its region. Each block has a rig of its own, so
// no clipping carries over.
TEST(graphic_context, clipping_commands) {
    // Reads the rectangle form of the payload, which has meaning only when the command's kind is
    // clip_to_rect.
    const auto clip_rect_of = [](const gdi_store_command &c) { return c.payload.clip_rect.area; };
    {
        SCOPED_TRACE("none, then inside a redraw");
        gc_rig rig;
        ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
        // With no rectangle, region or redraw in force, activation sends a single clip_reset.
        EXPECT_EQ(rig.canvas(rig.canvas_a).kinds(), std::vector<kind>{kind::clip_reset});
        rig.canvas(rig.canvas_a).enter_redraw(rect{1, 2, 30, 40});
        // Entering the redraw on the canvas does not by itself tell the context. The reset makes
        // the context send its clipping again, and this time the redraw rectangle counts.
        EXPECT_EQ(rig.run(op_reset), 0);
        ASSERT_EQ(rig.canvas(rig.canvas_a).commands.back().kind, kind::clip_to_rect);
        EXPECT_EQ(clip_rect_of(rig.canvas(rig.canvas_a).commands.back()), (rect{1, 2, 30, 40}));
        // A clipping rectangle inside a redraw is cut to the redraw rectangle.
        EXPECT_EQ(rig.run(op_set_clipping_rect, ints({20, 30, 90, 90})), 0);
        // The corners (20, 30) and (90, 90) meet a redraw area that ends at x = 1 + 30 = 31 and y
        // = 2 + 40 = 42. What remains is 31 - 20 = 11 wide and 42 - 30 = 12 high.
        EXPECT_EQ(clip_rect_of(rig.canvas(rig.canvas_a).commands.back()), (rect{20, 30, 11, 12}));
    }
    {
        SCOPED_TRACE("a redraw begins");
        gc_rig rig;
        ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
        recording_canvas &canvas = rig.canvas(rig.canvas_a);
        canvas.enter_redraw(rect{3, 4, 5, 6});
        // Cleared by hand, so that the check below shows that resending sets it again and is not
        // just seeing a value left by the activation.
        rig.gc().flushed = false;
        canvas.bound_contexts.resend_clipping_for_redraw();
        ASSERT_EQ(canvas.commands.back().kind, kind::clip_to_rect);
        EXPECT_EQ(clip_rect_of(canvas.commands.back()), (rect{3, 4, 5, 6}));
        EXPECT_TRUE(rig.gc().flushed);
        // A context bound to an empty window is not active and sends nothing.
        const std::uint32_t empty = rig.add_canvas({0, 0});
        ASSERT_EQ(rig.activate(empty), device_handle);
        rig.canvas(empty).bound_contexts.resend_clipping_for_redraw();
        EXPECT_TRUE(rig.canvas(empty).commands.empty());
    }
    {
        SCOPED_TRACE("rectangles and origins");
        gc_rig rig;
        ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
        recording_canvas &canvas = rig.canvas(rig.canvas_a);
        // Width 0 and height 5 clip everything away.
        EXPECT_EQ(rig.run(op_set_clipping_rect, ints({10, 10, 10, 15})), 0);
        // The kind matters as much as the rectangle: a clipping area with nothing in it must be
        // sent as an empty clip_to_rect. A clip_reset is what a context without any clipping
        // sends, so it would allow drawing instead of stopping it.
        ASSERT_EQ(canvas.commands.back().kind, kind::clip_to_rect);
        EXPECT_EQ(clip_rect_of(canvas.commands.back()), (rect{0, 0, 0, 0}));
        // Outside the window's 100 x 80, cut to it.
        EXPECT_EQ(rig.run(op_set_clipping_rect, ints({90, 70, 120, 100})), 0);
        // The corners make a 30 x 30 rectangle at (90, 70). The window ends at 100 and 80, which
        // leaves 10 x 10.
        EXPECT_EQ(clip_rect_of(canvas.commands.back()), (rect{90, 70, 10, 10}));
        // A new origin leaves the clipping where it was; the next rectangle takes it.
        EXPECT_EQ(rig.run(op_set_origin, ints({2, 3})), 0);
        // The context stores the rectangle uncut, 30 x 30, and cuts it to the window only for the
        // command it sends. The origin (2, 3) is not applied to a rectangle that was set before
        // it.
        EXPECT_EQ(rig.gc().clipping_rect, (rect{90, 70, 30, 30}));
        EXPECT_EQ(rig.run(op_set_clipping_rect, ints({10, 10, 20, 20})), 0);
        // The origin is added once, when the rectangle arrives: (10, 10) + (2, 3) = (12, 13).
        EXPECT_EQ(rig.gc().clipping_rect, (rect{12, 13, 10, 10}));
        EXPECT_EQ(clip_rect_of(canvas.commands.back()), (rect{12, 13, 10, 10}));
    }
    {
        SCOPED_TRACE("regions");
        gc_rig rig;
        ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
        recording_canvas &canvas = rig.canvas(rig.canvas_a);
        // Two rectangles of four 32-bit corner values each, 16 bytes per rectangle and 32 in all.
        const std::vector<std::uint8_t> two = ints({0, 0, 10, 10, 50, 50, 60, 70});
        const ws_buffer set = ws_buffer().record(op_set_clipping_region, rig.gc_handle, words({2}));
        // The descriptor must have room for all the rectangles, filled or not.
        const std::size_t before = canvas.commands.size();
        const std::vector<std::uint8_t> first(two.begin(), two.begin() + 16);
        // The count says 2, which needs 32 bytes, but the maximum length is 31. The request is
        // refused before any clipping command is sent, as the unchanged command count shows.
        EXPECT_EQ(rig.run_with_region(set, first, 31), ws_error_bad_argument);
        EXPECT_EQ(canvas.commands.size(), before);
        EXPECT_EQ(rig.run_with_region(set, two, 32), 0);
        ASSERT_EQ(canvas.commands.back().kind, kind::clip_to_region);
        // Refers into the canvas's list of commands, so it has to be read before the next request
        // adds to that list.
        const gdi_clip_region_command &region = canvas.commands.back().payload.clip_region;
        ASSERT_EQ(region.count, 2u);
        EXPECT_EQ(region.rects[0], (rect{0, 0, 10, 10}));
        // The corners (50, 50) and (60, 70) become a size of 10 x 20.
        EXPECT_EQ(region.rects[1], (rect{50, 50, 10, 20}));
        // With a rectangle over one of them, one rectangle is left.
        EXPECT_EQ(rig.run(op_set_clipping_rect, ints({5, 5, 40, 40})), 0);
        // The rectangle covers 5 to 40 on both axes. It meets the first region rectangle in 5 to
        // 10 and misses the second, which starts at 50. A single remaining rectangle is sent as
        // clip_to_rect, not as a region of one.
        ASSERT_EQ(canvas.commands.back().kind, kind::clip_to_rect);
        EXPECT_EQ(clip_rect_of(canvas.commands.back()), (rect{5, 5, 5, 5}));
        EXPECT_EQ(rig.run(op_cancel_clipping_region), 0);
        // Cancelling drops only the region. The client's rectangle is still in force and is sent
        // whole, 35 x 35 at (5, 5).
        EXPECT_EQ(clip_rect_of(canvas.commands.back()), (rect{5, 5, 35, 35}));
        // A payload that is not the 4-byte count is refused.
        EXPECT_EQ(rig.run_with_region(ws_buffer().record(op_set_clipping_region, rig.gc_handle, words({2, 0})), two, 32),
            ws_error_bad_argument);
    }
}

// The same number means different things by system version and build together, so each row gives
// both. Opcodes 61 and 34 are enough to tell the maps apart by status, log, draw mode and commands
// sent.
TEST(graphic_context, opcode_61_and_34_in_each_map) {
    const struct {
        const char *name;
        epocver os;
        std::uint32_t version;
        std::int32_t status_61;
        bool unimplemented_61;
        std::int32_t status_34;
        bool text_34;
    } cases[] = {
        // set draw mode; 34 unimplemented, answered as not supported
        {"map 1", epoc94, build_0x8b, 0, false, -5, false},
        // unimplemented, answered as not supported; 34 draws text
        {"map 2", epoc81a, build_0x8c, -5, true, 0, true},
        // discard font, which completes nothing; 34 draws masked window server bitmaps
        {"map 3", epoc94, build_0x8c, device_handle, false, gc_error_bad_handle, false},
        // bitblt of an unknown bitmap
        {"map 4", epoc95, build_0x8c, gc_error_bad_handle, false, gc_error_bad_handle, false},
        {"map 4 by build", epoc80, build_0x98, gc_error_bad_handle, false, gc_error_bad_handle, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gc_rig rig(c.os, c.version);
        const ulmaro::test::captured_log log;
        // Puts the activation in the same buffer as the opcode under test. If that opcode
        // completes nothing, the answer is the device_handle left by the activation; any other
        // status comes from the opcode itself.
        const auto run_after_activation = [&](std::uint16_t opcode, const std::vector<std::uint8_t> &data) {
            return rig.run(ws_buffer()
                               .record(op_activate, rig.gc_handle, words({rig.canvas_a}))
                               .record(opcode, std::nullopt, data));
        };
        // One payload serves every map. Eleven words are as many as the masked bitmap draw takes.
        // The leading 1 is a draw mode to map 1 and the id of a bitmap that does not exist to the
        // bitmap opcodes.
        const std::vector<std::uint8_t> data = ints({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(run_after_activation(61, data), c.status_61);
        EXPECT_EQ(log.count("Unimplemented graphics context opcode 61"), c.unimplemented_61 ? 1 : 0);
        // 32 is the mode a context starts with. Only map 1 reads opcode 61 as a change of draw
        // mode, and it takes the 1 from the payload.
        EXPECT_EQ(rig.gc().draw_mode, c.status_61 == 0 ? 1u : 32u);
        const std::size_t before = rig.canvas(rig.canvas_a).commands.size();
        EXPECT_EQ(run_after_activation(34, data), c.status_34);
        // The activation in this buffer can add a clipping command of its own, so a longer list
        // alone does not show that text was drawn. The last command must be text as well.
        const bool drew_text = rig.canvas(rig.canvas_a).kinds().back() == kind::text &&
                               rig.canvas(rig.canvas_a).commands.size() > before;
        EXPECT_EQ(drew_text, c.text_34);
        // The silent opcodes log nothing and keep the answer of the record before them.
        const std::string logged = log.text();
        EXPECT_EQ(run_after_activation(200, {}), device_handle);
        EXPECT_EQ(run_after_activation(201, {}), device_handle);
        EXPECT_EQ(log.text(), logged);
        // Alone in a buffer, one is answered 0 rather than left waiting.
        EXPECT_EQ(rig.run(200, {}), 0);
    }
    // Clients other than 1.0 have no map.
    gc_rig rig(epoc94, 0x00980102);
    const ulmaro::test::captured_log log;
    rig.run(op_set_pen_style, words({3}));
    // The pen style keeps its starting value of 1: with no map, opcode 10 is logged as
    // unimplemented and its payload has no effect.
    EXPECT_EQ(rig.gc().pen_style_, 1u);
    EXPECT_EQ(log.count("Unimplemented graphics context opcode 10"), 1);
}

// Counts the redraw requests a canvas receives. The total runs through the whole test, so each
// expected number builds on the steps before it.
TEST(graphic_context, one_redraw_request_per_batch_that_draws) {
    gc_rig rig;
    recording_canvas &canvas = rig.canvas(rig.canvas_a);
    // A new context asks at the end of its first batch, drawing or not.
    ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
    EXPECT_EQ(canvas.redraws, 1);
    EXPECT_EQ(canvas.last_sender, rig.m.thr);
    // These records change only state. The batch has drawn nothing, so the count stays at 1.
    EXPECT_EQ(rig.run(ws_buffer()
                          .record(op_set_pen_color, rig.gc_handle, words({0xFF}))
                          .record(op_set_brush_style, std::nullopt, words({1}))),
        0);
    EXPECT_EQ(canvas.redraws, 1);
    // Three drawing records in one batch lead to one request, made when the batch ends: the count
    // goes from 1 to 2.
    EXPECT_EQ(rig.run(ws_buffer()
                          .record(op_plot, rig.gc_handle, ints({1, 1}))
                          .record(op_plot, std::nullopt, ints({2, 2}))
                          .record(op_clear_rect, std::nullopt, ints({0, 0, 5, 5}))),
        0);
    EXPECT_EQ(canvas.redraws, 2);
    // Each run of records for the context ends a batch.
    const std::uint32_t other = rig.client->add_object(std::make_unique<graphic_context>(rig.client, nullptr));
    ASSERT_EQ(rig.run(ws_buffer().record(op_activate, other, words({rig.canvas_b}))), device_handle);
    const int b_before = rig.canvas(rig.canvas_b).redraws;
    // The handles alternate, so one buffer holds three batches: the first context, the other, then
    // the first again. Canvas a is asked twice, from 2 to 4, and canvas b once.
    EXPECT_EQ(rig.run(ws_buffer()
                          .record(op_plot, rig.gc_handle, ints({1, 1}))
                          .record(op_plot, other, ints({1, 1}))
                          .record(op_plot, rig.gc_handle, ints({1, 1}))),
        0);
    EXPECT_EQ(canvas.redraws, 4);
    EXPECT_EQ(rig.canvas(rig.canvas_b).redraws, b_before + 1);
    // Inside a redraw the canvas is not asked, and the batch counts as flushed.
    canvas.enter_redraw(rect{0, 0, 10, 10});
    EXPECT_EQ(rig.run(op_plot, ints({3, 3})), 0);
    EXPECT_EQ(canvas.redraws, 4);
    EXPECT_TRUE(rig.gc().flushed);
    // Leaves the redraw first. Otherwise the unchanged count in the next step could be due to the
    // redraw and would say nothing about freeing the context.
    canvas.leave_redraw();
    // Freed, the context is gone before its batch would end.
    EXPECT_EQ(rig.run(ws_buffer().record(op_plot, rig.gc_handle, ints({1, 1})).record(op_free, std::nullopt)), 0);
    EXPECT_EQ(canvas.redraws, 4);
    EXPECT_EQ(rig.client->get_object(rig.gc_handle), nullptr);
    EXPECT_EQ(canvas.bound_contexts.empty(), true);
}

// Follows one context through refused, successful, repeated and empty activations. A refusal must
// leave the context as it was, whether it had a window or not.
TEST(graphic_context, activation_binds_client_windows_only) {
    gc_rig rig;
    recording_canvas &a = rig.canvas(rig.canvas_a);
    recording_canvas &b = rig.canvas(rig.canvas_b);
    // Set before the activation, which takes the brush colour from it. The value is taken over as
    // it stands, without the byte exchange that colour words from the client go through.
    a.background_colour = 0x11223344;
    // Three ways to be wrong: a handle with no object, a window of another kind, and the context's
    // own handle, which is a live object but no window.
    for (const std::uint32_t bad : {0xFFFFu, rig.other_kind, rig.gc_handle}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rig.activate(bad), gc_error_bad_handle);
        EXPECT_EQ(rig.gc().target, nullptr);
        EXPECT_FALSE(rig.gc().gc_link.linked());
    }
    EXPECT_EQ(rig.activate(rig.canvas_a), device_handle);
    EXPECT_EQ(rig.gc().target, &a);
    EXPECT_EQ(a.bound_contexts.front(), &rig.gc());
    EXPECT_EQ(rig.gc().brush_color, 0x11223344u);
    EXPECT_TRUE(rig.gc().active);
    // Still 1 after three refused attempts and one good one, so a refused activation has prepared
    // nothing on this canvas.
    EXPECT_EQ(a.driver_bitmaps, 1);
    EXPECT_EQ(a.refreshes, 1);

    // Another window: the context leaves the first one's list, its drawing flushed.
    EXPECT_EQ(rig.run(ws_buffer()
                          .record(op_plot, rig.gc_handle, ints({1, 1}))
                          .record(op_set_origin, std::nullopt, ints({4, 4}))
                          .record(op_activate, std::nullopt, words({rig.canvas_b}))),
        device_handle);
    EXPECT_TRUE(a.bound_contexts.empty());
    EXPECT_EQ(b.bound_contexts.size(), 1u);
    // The origin (4, 4) set earlier in this batch does not survive the new activation.
    EXPECT_EQ(rig.gc().origin(), (vec2{0, 0}));
    EXPECT_EQ(a.redraws, 2);
    // A refused activation leaves it where it was.
    EXPECT_EQ(rig.activate(rig.other_kind), gc_error_bad_handle);
    EXPECT_EQ(rig.gc().target, &b);
    EXPECT_EQ(b.bound_contexts.size(), 1u);

    // An empty window binds, but is not made active and prepares nothing.
    const std::uint32_t empty = rig.add_canvas({0, 0});
    // The answer is the same as for a normal window, so a client cannot tell from the status that
    // the context stayed inactive.
    EXPECT_EQ(rig.activate(empty), device_handle);
    EXPECT_FALSE(rig.gc().active);
    EXPECT_EQ(rig.canvas(empty).driver_bitmaps, 0);
    EXPECT_TRUE(rig.canvas(empty).commands.empty());

    EXPECT_EQ(rig.run(op_deactivate), 0);
    EXPECT_EQ(rig.gc().target, nullptr);
    EXPECT_TRUE(rig.canvas(empty).bound_contexts.empty());
    // A second deactivation finds no window and still completes with 0.
    EXPECT_EQ(rig.run(op_deactivate), 0);
    // Without a window, drawing completes and goes nowhere.
    EXPECT_EQ(rig.run(op_clear_rect, ints({0, 0, 5, 5})), 0);
}

// The window goes first and its contexts live on. Two contexts share the window, so the teardown
// has to empty the whole list and not just unlink its first entry.
TEST(graphic_context, destroying_a_window_deactivates_its_contexts) {
    gc_rig rig;
    const std::uint32_t second = rig.client->add_object(std::make_unique<graphic_context>(rig.client, nullptr));
    auto &other = *static_cast<graphic_context *>(rig.client->get_object(second));
    ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
    // The batch names the second context itself, because rig.activate works only on the rig's own
    // context.
    ASSERT_EQ(rig.run(ws_buffer().record(op_activate, second, words({rig.canvas_a}))), device_handle);
    // Moves the pen style away from its starting value of 1, so that finding 1 again after the
    // deletion shows that the state was reset.
    ASSERT_EQ(rig.run(op_set_pen_style, words({3})), 0);
    ASSERT_TRUE(rig.client->delete_object(rig.canvas_a));
    for (graphic_context *gc : {&rig.gc(), &other}) {
        EXPECT_EQ(gc->target, nullptr);
        EXPECT_FALSE(gc->active);
        EXPECT_FALSE(gc->gc_link.linked());
    }
    EXPECT_EQ(rig.gc().pen_style_, 1u);
    // Drawing, clipping and deactivation afterwards touch no window.
    EXPECT_EQ(rig.run(ws_buffer()
                          .record(op_plot, rig.gc_handle, ints({1, 1}))
                          .record(op_set_clipping_rect, std::nullopt, ints({0, 0, 4, 4}))
                          .record(op_deactivate, std::nullopt)),
        0);
    // Losing its window does not use a context up: it can be bound to another one.
    EXPECT_EQ(rig.activate(rig.canvas_b), device_handle);
}

// A context holds a reference of its own to the font in use. Each row is one way to give that
// reference up. The font must outlive the guest's release but not the context's.
TEST(graphic_context, fonts_are_held_until_released) {
    const struct {
        const char *name;
        std::uint16_t opcode;
        std::vector<std::uint8_t> data;
    } releases[] = {
        {"discard", op_discard_font, {}},
        {"replacement", op_use_font, words({8})},
        {"reset", op_reset, {}},
        {"deactivation", op_deactivate, {}},
        {"free", op_free, {}},
    };
    for (const auto &r : releases) {
        SCOPED_TRACE(r.name);
        gc_rig rig;
        bool destroyed = false;
        fake_object *font = rig.font(7, &destroyed);
        font->name = "held";
        // The replacement has to exist. Asking for an unknown font is refused and leaves the held
        // font in place, and then the replacement row would release nothing.
        rig.font(8);
        ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
        EXPECT_EQ(rig.run(op_use_font, words({7})), 0);
        // The guest frees the font: the server drops its own reference.
        font->release();
        // Stops the test here if the font is gone, because the next steps read through the
        // pointer.
        ASSERT_FALSE(destroyed);
        EXPECT_EQ(rig.run(op_draw_text, with_text(ints({3, 4, 2}), u"hi")), 0);
        const gdi_text_command &text = rig.canvas(rig.canvas_a).commands.back().payload.text;
        ASSERT_EQ(text.font, font);
        // Reading the name through the recorded command shows that the object is still alive, not
        // just that the pointer has the same value.
        EXPECT_EQ(text.font->name, "held");
        // The status is not compared. What counts is that the font is destroyed by this one
        // request, not later when the rig is torn down.
        rig.run(r.opcode, r.data);
        EXPECT_TRUE(destroyed);
    }
    {
        SCOPED_TRACE("destruction of the context");
        gc_rig rig;
        bool destroyed = false;
        fake_object *font = rig.font(7, &destroyed);
        EXPECT_EQ(rig.run(op_use_font, words({7})), 0);
        font->release();
        // Deletes the context directly, without the free opcode, so the reference has to be given
        // up by the context's own destruction.
        ASSERT_TRUE(rig.client->delete_object(rig.gc_handle));
        EXPECT_TRUE(destroyed);
    }
    {
        SCOPED_TRACE("unknown fonts and bitmaps");
        gc_rig rig;
        rig.font(7);
        const auto record = bitmap_record_of(4, 4);
        rig.bitmap(9, record.data());
        EXPECT_EQ(rig.run(op_use_font, words({7})), 0);
        // Id 6 names nothing and id 9 names a bitmap. Both are refused alike, and the font set
        // before them, number 7, stays in use.
        EXPECT_EQ(rig.run(op_use_font, words({6})), ws_error_bad_argument);
        EXPECT_EQ(rig.run(op_use_font, words({9})), ws_error_bad_argument);
        EXPECT_EQ(rig.gc().font.get()->id, 7u);
        // Discarding completes nothing: the previous record's status stands.
        EXPECT_EQ(rig.run(ws_buffer()
                              .record(op_activate, rig.gc_handle, words({rig.canvas_a}))
                              .record(op_discard_font, std::nullopt)),
            device_handle);
        EXPECT_FALSE(rig.gc().font);
    }
}

TEST(graphic_context, a_window_server_bitmap_draws_the_newest_replacement_of_its_bitmap) {
    gc_rig rig;
    const auto record = bitmap_record_of(10, 8);
    fake_object *original = rig.bitmap(9, record.data());
    fake_object *compressed = rig.bitmap(10, record.data());
    // This record goes to the client object and not to the context, so opcode 30 is not
    // op_draw_bitmap here. It creates a window server bitmap for bitmap 9 and answers with its
    // handle, which is above 0.
    const std::int32_t ws = rig.run(ws_buffer().record(30, rig.client->self_handle(), words({9})));
    ASSERT_GT(ws, 0);
    // One reference is the server's own and the other belongs to the window server bitmap.
    EXPECT_EQ(original->count, 2);
    ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);

    // The server compressed the bitmap: the context draws the replacement, to which the window
    // server bitmap's one reference has moved.
    rig.fbs->replaced_by[original] = compressed;
    EXPECT_EQ(rig.run(op_ws_bitblt, ints({ws, 0, 0})), 0);
    EXPECT_EQ(rig.canvas(rig.canvas_a).commands.back().payload.bitmap_blit.source_object(), compressed);
    // The original is back to the server's single reference. The replacement has the server's and
    // the one that moved, which makes 2; the recorded draw command adds none.
    EXPECT_EQ(original->count, 1);
    EXPECT_EQ(compressed->count, 2);
}

TEST(graphic_context, bitmap_handles) {
    gc_rig rig;
    const auto record = bitmap_record_of(10, 8);
    fake_object *bitmap = rig.bitmap(9, record.data());
    rig.font(7);
    // The guest address of a record of the guest's own.
    constexpr std::uint32_t own_record = 0x12340;
    // The two window server bitmaps differ in their source: the first has only a guest address,
    // the second has a server bitmap and the address 0.
    const std::uint32_t ws_record = rig.client->add_object(std::make_unique<wsbitmap>(rig.client, own_record, nullptr));
    const std::uint32_t ws_held = rig.client->add_object(std::make_unique<wsbitmap>(rig.client, 0, bitmap));
    ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
    // A non-zero origin makes it visible in the recorded destinations that each draw adds it.
    EXPECT_EQ(rig.run(op_set_origin, ints({1, 2})), 0);
    recording_canvas &canvas = rig.canvas(rig.canvas_a);

    // The rows run in order on one context, so state carries over. The pattern set here is still
    // used by the tiled brush at the end of the test, and the order of the drawing rows decides
    // which command is read afterwards.
    const struct {
        const char *name;
        std::uint16_t opcode;
        std::vector<std::uint8_t> data;
        std::int32_t status;
        bool draws;
    } cases[] = {
        // A font given for a bitmap counts as not found.
        {"pattern from a font", op_use_brush_pattern, words({7}), gc_error_bad_handle, false},
        {"draw a font", op_draw_bitmap, ints({7, 0, 0}), ws_error_bad_argument, false},
        {"bitblt a font", op_bitblt, ints({7, 0, 0}), gc_error_bad_handle, false},
        {"masked draw with a font mask", op_draw_bitmap_masked, ints({9, 7, 0, 0, 4, 4, 0, 0, 4, 4, 0}),
            gc_error_bad_handle, false},
        {"masked bitblt with a font", op_bitblt_masked, ints({0, 0, 7, 0, 0, 4, 4, 9, 0}), gc_error_bad_handle,
            false},
        {"window server bitblt of a context", op_ws_bitblt, ints({static_cast<std::int32_t>(rig.gc_handle), 0, 0}),
            gc_error_bad_handle, false},
        {"pattern", op_use_brush_pattern, words({9}), 0, false},
        {"draw", op_draw_bitmap, ints({9, 5, 5}), 0, true},
        {"into 0 x 0", op_draw_bitmap_rect, ints({9, 5, 5, 5, 5}), 0, false},
        {"into 0 x 5", op_draw_bitmap_rect, ints({9, 5, 5, 5, 10}), 0, true},
        {"masked into 0 x 0", op_draw_bitmap_masked, ints({9, 9, 0, 0, 0, 0, 0, 0, 4, 4, 0}), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = canvas.commands.size();
        EXPECT_EQ(rig.run(c.opcode, c.data), c.status);
        // Refused requests and draws into 0 x 0 must add no command at all, not even an empty one.
        EXPECT_EQ(canvas.commands.size(), before + (c.draws ? 1 : 0));
    }
    EXPECT_EQ(rig.gc().brush_pattern.get(), bitmap);
    // Two rows of the table draw, "draw" and then "into 0 x 5", so the command before the last
    // belongs to "draw". Another drawing row after it would shift this index.
    const gdi_bitmap_blit_command &drawn = canvas.commands[canvas.commands.size() - 2].payload.bitmap_blit;
    EXPECT_EQ(drawn.source_object(), bitmap);
    // (5, 5) plus the origin (1, 2) is (6, 7). A draw without a target size is recorded as 0 x 0,
    // so a requested 0 x 0 rectangle would look just the same. That is why such a rectangle sends
    // nothing, while 0 x 5 is sent.
    EXPECT_EQ(drawn.dest, (rect{6, 7, 0, 0}));
    EXPECT_EQ(drawn.flags, 0u);

    // A window server bitmap without a server bitmap is drawn from its own record.
    EXPECT_EQ(rig.run(op_ws_bitblt, ints({static_cast<std::int32_t>(ws_record), 3, 3})), 0);
    const gdi_bitmap_blit_command &from_record = canvas.commands.back().payload.bitmap_blit;
    // The flags differ from those of the held bitmap below, 8, only in the bit of value 2. This
    // command carries a guest address where the other carries a server object.
    EXPECT_EQ(from_record.flags, 10u);
    EXPECT_EQ(from_record.source.address, own_record);
    EXPECT_EQ(from_record.dest, (rect{4, 5, 0, 0}));
    EXPECT_EQ(rig.run(op_ws_bitblt, ints({static_cast<std::int32_t>(ws_held), 3, 3})), 0);
    EXPECT_EQ(canvas.commands.back().payload.bitmap_blit.flags, 8u);
    EXPECT_EQ(canvas.commands.back().payload.bitmap_blit.source_object(), bitmap);

    // The pattern brush tiles from the brush origin, remainders made non-negative.
    ASSERT_EQ(rig.run(ws_buffer()
                          .record(op_set_origin, rig.gc_handle, ints({0, 0}))
                          .record(op_set_brush_style, std::nullopt, words({2}))
                          .record(op_set_brush_origin, std::nullopt, ints({3, 5}))
                          .record(op_set_pen_style, std::nullopt, words({0}))
                          .record(op_draw_rect, std::nullopt, ints({1, 2, 11, 12}))),
        0);
    // The pen style was set to 0 so that no outline follows the tiles and the blit stays the last
    // command.
    ASSERT_EQ(canvas.commands.back().kind, kind::bitmap_blit);
    const gdi_bitmap_blit_command &tile = canvas.commands.back().payload.bitmap_blit;
    EXPECT_EQ(tile.flags, std::uint32_t{blit_tile});
    EXPECT_EQ(tile.source_object(), bitmap);
    EXPECT_EQ(tile.dest, (rect{1, 2, 10, 10}));
    // The bitmap is 10 x 8 and the brush origin (3, 5). Across, 1 - 3 = -2 becomes 8 modulo 10;
    // down, 2 - 5 = -3 becomes 5 modulo 8. A plain C++ remainder would keep the minus sign and
    // point outside the bitmap.
    EXPECT_EQ(tile.source_rect, (rect{8, 5, 10, 10}));
}

TEST(graphic_context, text) {
    gc_rig rig;
    ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
    // The brush has alpha 255, so in the starting draw mode 32 a filled box is recorded as
    // fill_rect and not as a blend. The pen's top byte is 0, yet the text is expected with alpha
    // 255.
    ASSERT_EQ(rig.run(ws_buffer()
                          .record(op_set_pen_color, rig.gc_handle, words({0x00112233}))
                          .record(op_set_brush_color, std::nullopt, words({0xFF0000FF}))),
        0);
    recording_canvas &canvas = rig.canvas(rig.canvas_a);
    // Corners of a 50 x 20 box at (10, 20), followed by the baseline. The text box is the same box
    // moved down by the baseline: with 5 it starts at y = 25.
    const auto box = [](std::int32_t baseline) { return ints({10, 20, 60, 40, baseline}); };
    // After the corners come a baseline of 3, the alignment and a margin of 4. Right alignment
    // subtracts the margin, 10 - 4 = 6; left and centre add it, 10 + 4 = 14. The top is 20 + 3 =
    // 23.
    const auto aligned = [](std::int32_t alignment) { return ints({10, 20, 60, 40, 3, alignment, 4}); };
    const auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Lengths count characters, not bytes: 3 with only "hi" behind it runs past the payload. A
    // refused text sends nothing, not even the fill of its box. An empty text is valid and still
    // sent. Only box text fills with the brush; text at a point does not, even with brush style 1.
    const struct {
        const char *name;
        std::uint32_t brush_style;
        std::uint16_t opcode;
        std::vector<std::uint8_t> data;
        std::int32_t status;
        std::vector<kind> sent;
        rect text_box;
        std::u16string text;
    } cases[] = {
        {"negative length", 0, op_draw_text, with_text(ints({1, 2, -1}), u"hi"), ws_error_bad_argument, {}, {}, u""},
        {"beyond the payload", 0, op_draw_text, with_text(ints({1, 2, 3}), u"hi"), ws_error_bad_argument, {}, {}, u""},
        {"box beyond the payload", 1, op_draw_box_text, with_text(cat(box(0), ints({2})), u"h"),
            ws_error_bad_argument, {}, {}, u""},
        {"no length", 0, op_draw_text, ints({1, 2}), ws_error_bad_argument, {}, {}, u""},
        {"point", 1, op_draw_text, with_text(ints({1, 2, 2}), u"hi"), 0, {kind::text}, {1, 2, 0, 0}, u"hi"},
        {"empty", 0, op_draw_text, ints({1, 2, 0}), 0, {kind::text}, {1, 2, 0, 0}, u""},
        {"box with a solid brush", 1, op_draw_box_text, with_text(cat(box(5), ints({2})), u"hi"), 0,
            {kind::fill_rect, kind::text}, {10, 25, 50, 20}, u"hi"},
        {"box without a brush", 0, op_draw_box_text, with_text(cat(box(5), ints({2})), u"hi"), 0, {kind::text},
            {10, 25, 50, 20}, u"hi"},
        {"aligned right", 0, op_draw_box_text_aligned, with_text(cat(aligned(2), ints({2})), u"hi"), 0,
            {kind::text}, {6, 23, 50, 20}, u"hi"},
        {"aligned left", 0, op_draw_box_text_aligned, with_text(cat(aligned(0), ints({2})), u"hi"), 0,
            {kind::text}, {14, 23, 50, 20}, u"hi"},
        {"aligned centre", 1, op_draw_box_text_aligned, with_text(cat(aligned(1), ints({2})), u"hi"), 0,
            {kind::fill_rect, kind::text}, {14, 23, 50, 20}, u"hi"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The context is shared by all rows, so each sets its own brush style and does not inherit
        // the one before. It runs ahead of the count below, which therefore covers only the text
        // request.
        ASSERT_EQ(rig.run(op_set_brush_style, words({c.brush_style})), 0);
        const std::size_t before = canvas.commands.size();
        EXPECT_EQ(rig.run(c.opcode, c.data), c.status);
        const std::vector<kind> all = canvas.kinds();
        EXPECT_EQ(std::vector<kind>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
        // Rows that send nothing have no text command to look at; the last one in the list would
        // belong to an earlier row.
        if (c.sent.empty()) {
            continue;
        }
        const gdi_store_command &last = canvas.commands.back();
        EXPECT_EQ(last.payload.text.box, c.text_box);
        EXPECT_EQ(last.payload.text.colour, (gdi_colour{{0x11, 0x22, 0x33, 255}}));
        EXPECT_EQ(std::u16string(last.payload.text.text), c.text);
        if (c.sent.size() == 2) {
            // The fill comes first, so that the text lies on top of it. It covers the box as the
            // client gave it, without the shift by baseline or margin.
            EXPECT_EQ(canvas.commands[before].payload.rect_fill.area, (rect{10, 20, 50, 20}));
        }
    }
}

// Saves one context and loads the result into a second one built outside the client. Both then
// refer to the same window, which holds only while the rig's own context stays bound.
TEST(graphic_context, snapshot_round_trip) {
    gc_rig rig;
    ASSERT_EQ(rig.activate(rig.canvas_a), device_handle);
    ASSERT_EQ(rig.run(ws_buffer()
                          .record(op_set_pen_style, rig.gc_handle, words({3}))
                          .record(op_set_brush_color, std::nullopt, words({0x12345678}))
                          .record(op_set_origin, std::nullopt, ints({7, 8}))
                          .record(op_set_clipping_rect, std::nullopt, ints({1, 1, 5, 5}))),
        0);
    // Set directly on the context, since the opcode would need a region descriptor. It gives the
    // snapshot a list with an entry in it to carry.
    rig.gc().clipping_region.rects = {{1, 2, 3, 4}};
    kernel::state_archive saved;
    rig.gc().do_state(saved);

    graphic_context restored(rig.client, nullptr);
    // One do_state serves both directions, and this flag alone turns the archive from saving to
    // loading.
    saved.loading = true;
    restored.do_state(saved);
    EXPECT_EQ(restored.target, rig.gc().target);
    // Links are restored as the same raw values, so the copy points at the window's list without
    // being an entry in it.
    EXPECT_EQ(restored.gc_link.next, rig.gc().gc_link.next);
    EXPECT_EQ(restored.active, true);
    EXPECT_EQ(restored.pen_style_, 3u);
    EXPECT_EQ(restored.brush_color, rig.gc().brush_color);
    EXPECT_EQ(restored.origin(), (vec2{7, 8}));
    // The rectangle is saved as stored, with the origin already added: (1, 1) + (7, 8) = (8, 9).
    // Loading must not add the origin a second time.
    EXPECT_EQ(restored.clipping_rect, (rect{8, 9, 4, 4}));
    EXPECT_EQ(restored.clipping_region.rects, rig.gc().clipping_region.rects);
    // The restored links are raw values of the saved graph; this copy must not unlink them.
    restored.gc_link.next = restored.gc_link.prev = nullptr;

    // A typed entry of another type fails the load.
    kernel::state_archive wrong = saved;
    // The copy is taken after a load, which has moved both read positions. They go back to 0 so
    // that the next load starts at the first entry.
    wrong.byte_position = 0;
    wrong.value_index = 0;
    // Exchanges two neighbouring typed entries. Their number is unchanged, so the failure has to
    // come from the type check and not from running out of entries.
    std::swap(wrong.values[2], wrong.values[3]);
    graphic_context other(rig.client, nullptr);
    EXPECT_THROW(other.do_state(wrong), std::bad_any_cast);
    // The failed load may already have filled in the links before it threw, so they are cleared
    // here as well.
    other.gc_link.next = other.gc_link.prev = nullptr;
}

}  // namespace
