// The commands every client window accepts, sent through a client's command buffer: replies,
// stored values and flags, offsets between windows, scrolling, and the surface commands with
// their configuration record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/window/client/window_server_client.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/window_server.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::canvas_world;
using test::test_canvas;
using test::words;

namespace {

// Copies at most sizeof(T) bytes of the reply into a zeroed value. A reply shorter than T leaves
// the remaining bytes zero and a longer one is cut, so neither case reads or writes out of bounds.
// T has to be a type that memcpy may fill.
template <typename T>
T reply_as(test::window_server_machine &m, std::uint32_t reply) {
    const std::string bytes = m.descriptor_contents(reply);
    T value{};
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
}

// The payload length is chosen apart from config.size, so a test can send a record that claims 60
// bytes and carries 56. A length above the struct's size is padded with zeros. The redraw word, if
// given, follows directly: length 56 with a flag makes 60 bytes, with the flag at offset 56.
std::vector<std::uint8_t> record_bytes(const surface_configuration &config, std::size_t length,
    std::optional<std::uint32_t> redraw_flag) {
    std::vector<std::uint8_t> out(length);
    std::memcpy(out.data(), &config, std::min(length, sizeof(config)));
    if (redraw_flag) {
        // The old end has to be taken before the resize, which moves it. The data pointer is
        // fetched again afterwards because growing may reallocate.
        const std::size_t at = out.size();
        out.resize(at + 4);
        std::memcpy(out.data() + at, &*redraw_flag, 4);
    }
    return out;
}

}  // namespace

TEST(canvas_commands, extent_replies) {
    canvas_world w;
    test_canvas *outer = w.make(w.top.get(), 0xA);
    test_canvas *inner = w.make(outer, 0xB);
    ASSERT_EQ(w.run(2, outer, words({10, 20, 100, 80})), 0);
    ASSERT_EQ(w.run(8, inner, words({3, 4})), 0);
    ASSERT_EQ(w.run(9, inner, words({30, 40})), 0);
    struct reply_case {
        std::uint16_t opcode;
        vec2 expected;
    };
    // Opcode 11 replies with the position in the parent, 12 with the position on the screen and 13
    // with the size. The outer window stands at 10, 20 and the inner one at 3, 4 inside it, so
    // opcode 12 gives 10 + 3 and 20 + 4.
    for (const reply_case rc : {reply_case{11, vec2(3, 4)}, reply_case{12, vec2(13, 24)}, reply_case{13, vec2(30, 40)}}) {
        // Each case gets a fresh, empty reply with room for two 32-bit words, so a value left by
        // the previous opcode cannot make it pass.
        const std::uint32_t reply = w.m.descriptor("", 8);
        ASSERT_EQ(w.run(rc.opcode, inner, {}, reply), 0) << rc.opcode;
        EXPECT_EQ(reply_as<vec2>(w.m, reply), rc.expected) << rc.opcode;
    }
    // Opcodes the window does not know are refused as not supported.
    EXPECT_EQ(w.run(400, inner), -5);
}

// The rows run in order on one window and their effects add up. "grab off" needs the flag set by
// "grab on", "colour swapped" turns on again the clearing that "no clear" turned off, and "short
// payload" expects the filter value from the first row to be still there. Moving a row can break
// others.
TEST(canvas_commands, stored_values_and_flags) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    struct flag_case {
        const char *name;
        std::uint16_t opcode;
        std::vector<std::uint8_t> payload;
        // The completion code also carries the answer of the reading commands: opcode 122
        // completes with 9, the priority stored by the row before it, and opcode 99 with the
        // display mode.
        std::int32_t completion;
        // Called after the command has run. The lambdas capture by reference, so they see the
        // window as it is then and not as it was when the table was built.
        std::function<bool()> holds;
    };
    // Opcode 27 sets the two extra bits only together with capture: 0x7 gives all of 0x380000, 0x6
    // gives none of it and 0x1 gives just 0x80000. Opcode 74 takes 99 and refuses 0 and 100. The
    // refused rows stand before the accepted one, so the stored maximum must still be 0 after
    // them.
    const flag_case cases[] = {
        {"pointer filter", 26, words({0x3, 0x1}), 0, [&] { return c->pointer_filter == 5; }},
        {"capture with both extras", 27, words({0x7}), 0,
            [&] { return (c->flags & 0x380000) == 0x380000; }},
        {"extras without capture", 27, words({0x6}), 0, [&] { return (c->flags & 0x380000) == 0; }},
        {"capture only", 27, words({0x1}), 0, [&] { return (c->flags & 0x380000) == 0x80000; }},
        {"grab on", 28, {1}, 0, [&] { return (c->flags & window_flag_pointer_grab) != 0; }},
        {"grab off", 28, {0}, 0, [&] { return (c->flags & window_flag_pointer_grab) == 0; }},
        {"no clear", 39, {}, 0, [&] { return !c->clear_background; }},
        {"colour swapped", 30, words({0x00112233}), 0,
            [&] { return c->background_colour == 0x00332211 && c->clear_background; }},
        {"opcode 49", 49, words({0xDEAD}), 0, [&] { return c->opcode_49_value == 0xDEAD; }},
        {"flag 0x1", 50, {1}, 0, [&] { return (c->flags & window_flag_opcode_50) != 0; }},
        {"flag 0x10", 93, {7}, 0, [&] { return (c->flags & window_flag_opcode_93) != 0; }},
        {"set colour", 53, {}, 0, [] { return true; }},
        {"corner type", 54, {}, 0, [] { return true; }},
        {"no pointer buffer", 74, words({0}), ws_error_bad_argument, [&] { return c->pointer_buffer_max == 0; }},
        {"pointer buffer too large", 74, words({100}), ws_error_bad_argument,
            [&] { return c->pointer_buffer_max == 0; }},
        {"pointer buffer", 74, words({99}), 0, [&] { return c->pointer_buffer_max == 99; }},
        {"capture priority", 121, words({9}), 0, [&] { return c->capture_priority == 9; }},
        {"capture priority read", 122, {}, 9, [] { return true; }},
        {"display mode read", 99, {}, 12, [] { return true; }},
        {"flag 0x40 read", 100, {}, 0, [] { return true; }},
        {"nothing", 149, {}, 0, [] { return true; }},
        {"fix orientation", 153, {}, 0,
            [&] { return (c->flags & window_flag_fixed_native_orientation) != 0; }},
        {"short payload", 26, words({1}), ws_error_bad_argument, [&] { return c->pointer_filter == 5; }},
    };
    for (const flag_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        EXPECT_EQ(w.run(fc.opcode, c, fc.payload), fc.completion);
        EXPECT_TRUE(fc.holds());
    }
    // The table read 0 through opcode 100 while this flag was clear. With the flag set by hand the
    // same command has to complete with 1.
    c->flags |= window_flag_command_1;
    EXPECT_EQ(w.run(100, c), 1);

    // EKA1 versions send the colour as it is stored.
    canvas_world eka1(epoc81a);
    test_canvas *old = eka1.make(eka1.top.get(), 0xA);
    ASSERT_EQ(eka1.run(30, old, words({0x00112233})), 0);
    EXPECT_EQ(old->background_colour, 0x00112233u);

    // Fixing the native orientation of an active window changes nothing.
    test_canvas *active = w.make(w.top.get(), 0xB);
    // Opcode 14 activates the window. Opcode 153 then still completes with 0 but leaves the flag
    // clear, whereas in the table it set the flag on a window that had not been activated.
    ASSERT_EQ(w.run(14, active), 0);
    EXPECT_EQ(w.run(153, active), 0);
    EXPECT_EQ(active->flags & window_flag_fixed_native_orientation, 0u);
}

TEST(canvas_commands, display_mode_changes) {
    canvas_world w;
    w.scr->display_mode = color64k;
    test_canvas *c = w.make(w.top.get(), 0xA);
    // More colours than the screen shows fall back to the screen's mode.
    EXPECT_EQ(w.run(65, c, words({color16})), color16);
    // Opcode 65 answers with the mode now in force, which need not be the one asked for. Reading
    // it back through opcode 99 shows that the answer was stored too.
    EXPECT_EQ(w.run(99, c), color16);
    EXPECT_EQ(w.run(65, c, words({color16ma})), color64k);
    EXPECT_EQ(c->display_mode, static_cast<std::uint32_t>(color64k));
    // From epoc95 on the mode of a window is fixed.
    canvas_world newer(epoc95);
    test_canvas *fixed = newer.make(newer.top.get(), 0xA);
    // The request for mode 5 is no error: the command completes with the mode the window keeps,
    // 12.
    EXPECT_EQ(newer.run(65, fixed, words({5})), 12);
    EXPECT_EQ(fixed->display_mode, 12u);
}

// The expected offsets are differences of screen positions. The inner window is at 10 + 5, 20 + 7
// = 15, 27. Taking away the outer window's 10, 20 leaves 5, 7, and measured from the group, whose
// top canvas is at 0, 0, the whole 15, 27 remains.
TEST(canvas_commands, inquire_offset) {
    canvas_world w;
    test_canvas *outer = w.make(w.top.get(), 0xA);
    test_canvas *inner = w.make(outer, 0xB);
    ASSERT_EQ(w.run(1, outer, words({10, 20, 100, 100})), 0);
    ASSERT_EQ(w.run(8, inner, words({5, 7})), 0);
    const std::uint32_t real_group =
        w.add(std::make_unique<window>(w.client, w.scr, w.scr->root.get(), window_kind::group));
    // The group needs a top canvas below it to measure from. Without this line the "window group"
    // case would complete with -2, like the bare group made next.
    w.add(std::make_unique<top_canvas>(w.client, w.scr, static_cast<window *>(w.client->get_object(real_group))));
    const std::uint32_t group_handle = w.add(std::make_unique<window>(w.client, w.scr, nullptr, window_kind::group));
    // An object the client does own but which is no window. It has to be refused with the same -1
    // as a handle that does not exist.
    const std::uint32_t stand_in = w.add(std::make_unique<test::ws_stand_in>(w.client));

    struct offset_case {
        const char *name;
        std::uint32_t handle;
        std::int32_t completion;
        vec2 offset;
    };
    const offset_case cases[] = {
        {"other window", w.handle_of(outer), 0, vec2(5, 7)},
        {"itself", w.handle_of(inner), 0, vec2(0, 0)},
        {"window group", real_group, 0, vec2(15, 27)},
        {"group without top canvas", group_handle, -2, {}},
        {"not a window", stand_in, -1, {}},
        {"unknown", 0x7777, -1, {}},
    };
    for (const offset_case &oc : cases) {
        SCOPED_TRACE(oc.name);
        const std::uint32_t reply = w.m.descriptor("", 8);
        EXPECT_EQ(w.run(25, inner, words({oc.handle}), reply), oc.completion);
        // A refused command has no offset to compare, so the empty offsets in the table are
        // placeholders and are not checked.
        if (oc.completion == 0) {
            EXPECT_EQ(reply_as<vec2>(w.m, reply), oc.offset);
        }
    }
}

TEST(canvas_commands, scrolling_picks_the_clip_and_source) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    ASSERT_EQ(w.run(1, c, words({0, 0, 50, 40})), 0);
    ASSERT_EQ(w.run(14, c), 0);
    c->visible_region.add_rect(c->absolute_rect());
    // Clip corners, offset, then source corners. Corners turn into position and size: 1, 2, 11, 12
    // is a 10 by 10 rectangle at 1, 2, and 5, 6, 25, 36 is a 20 by 30 one at 5, 6.
    const std::vector<std::uint8_t> payload = words({1, 2, 11, 12, static_cast<std::uint32_t>(-3), 4, 5, 6, 25, 36});
    // The same ten words go to all four opcodes, so what differs is which of them are used: 33
    // neither rectangle, 34 the clip, 35 the source, 36 both.
    for (std::uint16_t opcode = 33; opcode <= 36; opcode++) {
        ASSERT_EQ(w.run(opcode, c, payload), 0) << opcode;
    }
    ASSERT_EQ(c->scrolls.size(), 4u);
    const rect local(0, 0, 50, 40);
    const rect given_clip(1, 2, 10, 10);
    // With no source given, it is the window's own area moved back by the offset: 0 - (-3) = 3 and
    // 0 - 4 = -4, size unchanged.
    const rect from_offset(3, -4, 50, 40);
    const rect given_source(5, 6, 20, 30);
    EXPECT_EQ(c->scrolls[0].clip, local);
    EXPECT_EQ(c->scrolls[0].source, from_offset);
    EXPECT_EQ(c->scrolls[1].clip, given_clip);
    EXPECT_EQ(c->scrolls[1].source, from_offset);
    EXPECT_EQ(c->scrolls[2].clip, local);
    EXPECT_EQ(c->scrolls[2].source, given_source);
    EXPECT_EQ(c->scrolls[3].clip, given_clip);
    EXPECT_EQ(c->scrolls[3].source, given_source);
    for (const auto &call : c->scrolls) {
        EXPECT_EQ(call.offset, vec2(-3, 4));
    }
    // Only a scroll that asks for it prepares a frame.
    EXPECT_TRUE(w.redraws.calls.empty());
    // The test window's answer decides whether a frame follows. The list of redraws was empty
    // until here, so the one entry comes from this command.
    c->scroll_answer = true;
    ASSERT_EQ(w.run(33, c, payload), 0);
    EXPECT_EQ(w.redraws.calls.size(), 1u);
    EXPECT_EQ(w.run(36, c, words({1, 2, 3, 4, 5})), ws_error_bad_argument);
}

TEST(canvas_commands, surface_configuration_records) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    ASSERT_EQ(w.run(1, c, words({0, 0, 100, 80})), 0);
    // The test keeps its own reference for the whole run, because the registry does not keep a
    // surface alive: once the last owner is gone, its id finds nothing.
    auto surface = std::make_shared<window_surface>();
    surface->texture_size = vec2(320, 240);
    const surface_id id = w.m.server->register_surface(surface);

    surface_configuration config{};
    config.size = 60;
    config.id = id;
    config.orientation = 1;
    // Left, top, right and bottom, not position and size. The window stores it as a 50 by 30
    // rectangle at 10, 10, and reading the record back has to give the four corners again.
    const std::int32_t extent[4] = {10, 10, 60, 40};
    std::memcpy(config.extent, extent, sizeof(extent));

    struct set_case {
        const char *name;
        std::uint32_t size;
        std::size_t length;
        std::uint32_t orientation;
        std::uint32_t flip;
        bool known;
        std::optional<std::uint32_t> redraw;
        std::int32_t completion;
    };
    // Record sizes 56 and 60 are accepted, the ones between are not. The full record must stay
    // last: the checks after the loop look at what it left behind, and the short one before it
    // attaches with orientation 2 instead of 1.
    const set_case cases[] = {
        {"size 57", 57, 57, 1, 0, true, 0u, ws_error_bad_argument},
        {"size 58", 58, 58, 1, 0, true, 0u, ws_error_bad_argument},
        {"size 59", 59, 59, 1, 0, true, 0u, ws_error_bad_argument},
        {"shorter than its size", 60, 56, 1, 0, true, std::nullopt, ws_error_bad_argument},
        {"no redraw word", 60, 60, 1, 0, true, std::nullopt, ws_error_bad_argument},
        {"unknown surface", 60, 60, 1, 0, false, 0u, -1},
        {"bad orientation", 60, 60, 4, 0, true, 0u, ws_error_bad_argument},
        {"flipped", 60, 60, 1, 1, true, 0u, -5},
        {"short record", 56, 56, 2, 0, true, 0u, 0},
        {"full record", 60, 60, 1, 0, true, 1u, 0},
    };
    for (const set_case &sc : cases) {
        SCOPED_TRACE(sc.name);
        // Every row starts from a copy of the valid record, so the changed id of the "unknown
        // surface" row does not reach the rows after it.
        surface_configuration record = config;
        record.size = sc.size;
        record.orientation = sc.orientation;
        record.flip = sc.flip;
        if (!sc.known) {
            record.id[0] = 99;
        }
        EXPECT_EQ(w.run(138, c, record_bytes(record, sc.length, sc.redraw)), sc.completion);
    }
    ASSERT_EQ(c->background_surface.surface, surface);
    const surface_placement &placement = c->background_surface.placement;
    // Orientation 1 of the record becomes a rotation of 270 degrees.
    EXPECT_EQ(placement.rotation, 270);
    EXPECT_EQ(placement.extent, std::optional<rect>(rect(10, 10, 50, 30)));
    // The viewport words were left zero in the record, and that is stored as no viewport at all.
    EXPECT_FALSE(placement.viewport);
    EXPECT_NE(c->flags & window_flag_new_content, 0u);

    // Read back: orientation 1 again, the used length, the registry id, the window and the
    // surface standing in for absent rectangles.
    const std::uint32_t reply = w.m.descriptor("", 60);
    surface_configuration ask{};
    // The size in the request chooses the length of the answer. Asking for 56 further down gets 56
    // bytes although that reply has room for 60, and asking for 58 is refused although 60 bytes
    // are sent.
    ask.size = 60;
    ASSERT_EQ(w.run(142, c, record_bytes(ask, 60, std::nullopt), reply), 0);
    const surface_configuration got = reply_as<surface_configuration>(w.m, reply);
    EXPECT_EQ(w.m.descriptor_contents(reply).size(), 60u);
    EXPECT_EQ(got.size, 60u);
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.orientation, 1u);
    EXPECT_EQ(std::vector<std::int32_t>(got.extent, got.extent + 4), (std::vector<std::int32_t>{10, 10, 60, 40}));
    // The window has no viewport, so the record reports the whole texture, 320 by 240.
    EXPECT_EQ(std::vector<std::int32_t>(got.viewport, got.viewport + 4), (std::vector<std::int32_t>{0, 0, 320, 240}));
    EXPECT_EQ(got.flip, 0u);
    ask.size = 56;
    const std::uint32_t short_reply = w.m.descriptor("", 60);
    ASSERT_EQ(w.run(142, c, record_bytes(ask, 56, std::nullopt), short_reply), 0);
    EXPECT_EQ(w.m.descriptor_contents(short_reply).size(), 56u);
    ask.size = 58;
    EXPECT_EQ(w.run(142, c, record_bytes(ask, 60, std::nullopt), reply), ws_error_bad_argument);

    // Transparency, removal, and reading without a surface.
    ASSERT_EQ(w.run(147, c, words({1})), 0);
    EXPECT_TRUE(c->surface_alpha);
    EXPECT_TRUE(c->is_transparent());
    EXPECT_EQ(w.run(147, c, {}), ws_error_bad_argument);
    EXPECT_EQ(w.run(140, c, {}), ws_error_bad_argument);
    // Removing the surface ends the transparency as well. No second command 147 is sent before
    // is_transparent is checked.
    ASSERT_EQ(w.run(140, c, words({0})), 0);
    EXPECT_TRUE(c->background_surface.empty());
    EXPECT_FALSE(c->is_transparent());
    ask.size = 60;
    EXPECT_EQ(w.run(142, c, record_bytes(ask, 60, std::nullopt), reply), -1);

    // Attaching by id alone: an empty placement.
    std::vector<std::uint8_t> id_bytes(16);
    // A surface id is four 32-bit words. Sixteen bytes naming no registered surface complete with
    // -1, while twelve bytes are too few for an id and count as a bad argument.
    std::memcpy(id_bytes.data(), id.data(), 16);
    ASSERT_EQ(w.run(131, c, id_bytes), 0);
    EXPECT_EQ(c->background_surface.surface, surface);
    EXPECT_FALSE(c->background_surface.placement.extent);
    id_bytes[0] = 42;
    EXPECT_EQ(w.run(131, c, id_bytes), -1);
    id_bytes.resize(12);
    EXPECT_EQ(w.run(131, c, id_bytes), ws_error_bad_argument);
}

TEST(canvas_commands, shapes_come_from_the_guest_region) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    ASSERT_EQ(w.run(1, c, words({10, 20, 100, 100})), 0);
    // The region's count is the payload; its rectangles come in the descriptor of argument 2.
    auto send_shape = [&](std::int32_t count, const std::vector<std::uint32_t> &ltrb) {
        std::string rects(ltrb.size() * 4, '\0');
        std::memcpy(rects.data(), ltrb.data(), rects.size());
        const std::uint32_t region = w.m.descriptor(rects, static_cast<std::uint32_t>(rects.size()));
        const test::ws_buffer buffer =
            test::ws_buffer().record(55, w.handle_of(c), words({static_cast<std::uint32_t>(count)}));
        const std::uint32_t d = w.m.descriptor(buffer.bytes, static_cast<std::uint32_t>(buffer.bytes.size()));
        // Argument 0 carries the command buffer, 1 a reply and 2 the rectangles. The last value
        // gives each of the three the type 4 in three bits of its own: 4 + 32 + 256 = 292.
        return w.m.send(w.session, 0, kernel::ipc_arg(d, w.m.descriptor("", 8), region, 4 | (4 << 3) | (4 << 6)));
    };
    // Set by hand so that the check below can see the command clear it.
    w.scr->flags |= screen_flag_visible_regions_stale;
    ASSERT_EQ(send_shape(2, {0, 0, 10, 10, 20, 0, 30, 5}), 0);
    EXPECT_NE(c->flags & window_flag_shaped, 0u);
    // The corners are relative to the window and are stored in screen coordinates. With the window
    // at 10, 20, the corners 20, 0, 30, 5 become a 10 by 5 rectangle at 30, 20.
    EXPECT_EQ(c->shape_region.rects, (std::vector<rect>{rect(10, 20, 10, 10), rect(30, 20, 10, 5)}));
    // The visible regions are recalculated at once.
    EXPECT_EQ(w.scr->flags & screen_flag_visible_regions_stale, 0u);
    // A count the buffer cannot hold changes nothing.
    EXPECT_EQ(send_shape(3, {0, 0, 1, 1, 2, 2, 3, 3}), ws_error_bad_argument);
    // Three rectangles need 48 bytes and the eight words sent are 32. The refusal has to come
    // before the old shape is touched, so its two rectangles are still there.
    EXPECT_EQ(c->shape_region.rects.size(), 2u);
}
