// Animation DLLs loaded through the server-level command and driven through their own
// commands: the DLL path lookup, animation handles and their reuse, the message window that
// hides its window, and the clean-up when windows, animations or DLLs go in any order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "services/window/client/window_server_client.h"
#include "services/window/plugin/anim_dll.h"
#include "services/window/tree/blank_canvas.h"
#include "support/captured_log.h"
#include "support/test_canvas.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::test_canvas;
using test::words;
using test::ws_buffer;

namespace {

// Opcodes 1 and 5 have no name because the DLL object does not handle them; the reply table sends
// them as bare numbers.
enum : std::uint16_t {
    op_create = 0,
    op_command = 2,
    op_destroy = 3,
    op_free = 4,
};

// The leading word counts UTF-16 units, not bytes, and there is no terminator. CLOCKA.DLL gives 10
// followed by 20 bytes, 24 in all.
std::vector<std::uint8_t> name_payload(const std::u16string &name) {
    std::vector<std::uint8_t> out = words({static_cast<std::uint32_t>(name.size())});
    const auto *units = reinterpret_cast<const std::uint8_t *>(name.data());
    out.insert(out.end(), units, units + name.size() * sizeof(char16_t));
    return out;
}

struct anim_world : test::canvas_world {
    // Loads the DLL through the server-level command; the new object's handle.
    std::uint32_t load(const std::u16string &name) {
        // Opcode 24 is addressed to the client's own handle, because no DLL object exists yet. A
        // positive reply is the new handle. A failed load is reported but does not stop the test,
        // so later calls would then use a bad handle.
        const std::int32_t handle = m.run(session, ws_buffer().record(24, client->self_handle(), name_payload(name)));
        EXPECT_GT(handle, 0);
        return static_cast<std::uint32_t>(handle);
    }
    // Gives null both for a handle that names nothing and for an object of another type. The
    // pointer is only borrowed: it must not be used after the DLL is freed.
    anim_dll *dll(std::uint32_t handle) { return dynamic_cast<anim_dll *>(client->get_object(handle)); }
    // Returns the reply of the one command sent: the new animation handle for a successful
    // creation, otherwise 0 or a negative error.
    std::int32_t send(std::uint32_t dll_handle, std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        return m.run(session, ws_buffer().record(opcode, dll_handle, payload));
    }
    bool shown(const test_canvas *win) const { return (win->flags & window_flag_visible) != 0; }
    // Only addresses are compared, so the executor is not touched.
    bool observes(const test_canvas *win, const anim_executor *executor) const {
        return std::find(win->observers.begin(), win->observers.end(), executor) != win->observers.end();
    }
};

TEST(anim_dll, the_dll_path_picks_the_factory_ignoring_case_but_only_whole) {
    anim_world w;
    test::captured_log log;
    const auto &table = w.m.server->anim_executor_factories;
    ASSERT_EQ(table.size(), 2u);
    // The checks below tell the factories apart by address, which works only if they are different
    // objects.
    EXPECT_NE(table[0].second.get(), table[1].second.get());

    EXPECT_EQ(w.dll(w.load(u"z:\\system\\libs\\clocka.dll"))->get_factory(), table[0].second.get());
    EXPECT_EQ(w.dll(w.load(u"Z:\\SYSTEM\\LIBS\\QIKCLOCKA.DLL"))->get_factory(), table[1].second.get());
    EXPECT_EQ(table[0].second->name(), "Clock animation factory");
    EXPECT_EQ(log.count("stubbed object"), 0);

    // A bare file name, or a longer path ending in a known one, is no emulated DLL: the object
    // is still made, without a factory.
    for (const std::u16string name : {u"CLOCKA.DLL", u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLLX", u"Z:\\SYSTEM\\LIBS\\CLOCKA.DL"}) {
        anim_dll *stub = w.dll(w.load(name));
        ASSERT_NE(stub, nullptr);
        EXPECT_EQ(stub->get_factory(), nullptr);
    }
    EXPECT_EQ(log.count("Create ANIMDLL for CLOCKA.DLL, stubbed object"), 1);
}

TEST(anim_dll, animation_handles_are_reused_lowest_first) {
    anim_world w;
    test::captured_log log;
    std::uint32_t win_handle = 0;
    test_canvas *win = w.make(w.top.get(), 0x51, &win_handle);
    const std::uint32_t dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");

    // The second payload word picks the animation type: 0 makes a clock, 1 a message window.
    // Handles start at 1, so handle 1 is slot 0.
    EXPECT_EQ(w.send(dll, op_create, words({win_handle, 0})), 1);
    EXPECT_EQ(w.send(dll, op_create, words({win_handle, 1})), 2);
    EXPECT_EQ(w.send(dll, op_destroy, words({1})), 0);
    EXPECT_EQ(w.dll(dll)->get_executor(1), nullptr);
    // Slot 0 is free again and is taken before the list grows. With handles 1 and 2 both in use,
    // the next creation gets 3.
    EXPECT_EQ(w.send(dll, op_create, words({win_handle, 0})), 1);
    EXPECT_EQ(w.send(dll, op_create, words({win_handle, 0})), 3);
    EXPECT_NE(dynamic_cast<clock_anim_executor *>(w.dll(dll)->get_executor(1)), nullptr);
    EXPECT_NE(dynamic_cast<messagewin_anim_executor *>(w.dll(dll)->get_executor(2)), nullptr);
    EXPECT_EQ(w.dll(dll)->get_executor(2)->window(), win);
    // Four animations were made and one was destroyed, so three observers also proves that the
    // destroyed one took itself off the window.
    EXPECT_EQ(win->observers.size(), 3u);

    // Snapshot registration: the base's three values, then index and address of each animation.
    EXPECT_EQ(w.send(dll, op_destroy, words({2})), 0);
    std::vector<std::uint64_t> values;
    w.dll(dll)->register_for_snapshot(values);
    // Three base values and two pairs make 7. The index in a pair is the zero-based slot, so
    // handle 1 appears as 0 and handle 3 as 2; the empty slot between them is left out.
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[0], w.dll(dll)->id);
    EXPECT_EQ(values[3], 0u);
    EXPECT_EQ(values[4], reinterpret_cast<std::uintptr_t>(w.dll(dll)->get_executor(1)));
    EXPECT_EQ(values[5], 2u);
    EXPECT_EQ(values[6], reinterpret_cast<std::uintptr_t>(w.dll(dll)->get_executor(3)));
    EXPECT_EQ(win->observers.size(), 2u);
    EXPECT_EQ(log.count("Unimplemented"), 0);
}

TEST(anim_dll, replies_to_good_and_bad_commands) {
    anim_world w;
    test::captured_log log;
    std::uint32_t win_handle = 0;
    w.make(w.top.get(), 0x51, &win_handle);
    const std::uint32_t dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");
    const std::uint32_t stub = w.load(u"NOANIM.DLL");
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 0})), 1);
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 1})), 2);
    // This leaves handle 1 alive, handle 2 as an empty slot and handle 3 just past the end, the
    // three cases the table needs.
    ASSERT_EQ(w.send(dll, op_destroy, words({2})), 0);

    // The rows share one world and run in order. None of them creates an animation or destroys a
    // live one, so each row finds the handles as set up above. Destroying a handle that names
    // nothing answers 0, while a command to it answers -8. Without a factory each operation
    // answers 0, so creation returns no handle there.
    const struct {
        const char *what;
        std::uint32_t target;
        std::uint16_t opcode;
        std::vector<std::uint8_t> payload;
        std::int32_t expected;
    } rows[] = {
        {"an animation type the factory lacks", dll, op_create, words({win_handle, 2}), -2},
        {"a window handle naming nothing", dll, op_create, words({0x7777, 0}), -8},
        {"an object that is no window", dll, op_create, words({stub, 0}), -8},
        {"creation without a type", dll, op_create, words({win_handle}), -6},
        {"a clock command", dll, op_command, words({1, 0x10}), 0},
        {"a command to handle 0", dll, op_command, words({0, 0x10}), -8},
        {"a command past the last slot", dll, op_command, words({3, 0x10}), -8},
        {"a command to a destroyed animation", dll, op_command, words({2, 0x10}), -8},
        {"a command without its number", dll, op_command, words({1}), -6},
        {"destroying handle 0", dll, op_destroy, words({0}), 0},
        {"destroying past the last slot", dll, op_destroy, words({9}), 0},
        {"destroying without a handle", dll, op_destroy, {}, -6},
        {"opcode 1", dll, 1, {}, 0},
        {"opcode 5", dll, 5, {}, 0},
        {"creation without a factory", stub, op_create, words({win_handle, 0}), 0},
        {"a command without a factory", stub, op_command, words({1, 0x10}), 0},
        {"destroying without a factory", stub, op_destroy, words({1}), 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(w.send(r.target, r.opcode, r.payload), r.expected) << r.what;
    }
    EXPECT_EQ(log.count("Can't create animation from animation factory \"Clock animation factory\"!"), 1);
    // Command 0x10 is logged as 16, and only once, because the rows with handles 0, 2 and 3 are
    // refused before any animation sees the command.
    EXPECT_EQ(log.count("Unimplemented clock animation command 16"), 1);
    EXPECT_EQ(log.count("Unimplemented AnimDll opcode: 0x1"), 1);
    EXPECT_EQ(log.count("Unimplemented AnimDll opcode: 0x5"), 1);
    EXPECT_EQ(log.count("No factory present to create instance of animation!"), 1);
    // The bad destroy commands in the table must not have hit the one live animation.
    EXPECT_NE(w.dll(dll)->get_executor(1), nullptr);

    // Free completes 0 and takes the object away.
    EXPECT_EQ(w.send(dll, op_free), 0);
    EXPECT_EQ(w.client->get_object(dll), nullptr);
}

TEST(anim_dll, a_message_window_hides_its_window_while_it_lives) {
    anim_world w;
    test::captured_log log;
    std::uint32_t win_handle = 0;
    test_canvas *win = w.make(w.top.get(), 0x51, &win_handle);
    const std::uint32_t dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");

    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 1})), 1);
    // Creating the animation is enough to hide the window; no command has been sent to it yet.
    EXPECT_FALSE(w.shown(win));
    // Hiding redraws the screen.
    ASSERT_FALSE(w.redraws.calls.empty());
    EXPECT_EQ(w.redraws.calls.back().first, w.scr);
    // Its commands do nothing else.
    EXPECT_EQ(w.send(dll, op_command, words({1, 7})), 0);
    EXPECT_EQ(log.count("Unimplemented message window animation command 7"), 1);
    EXPECT_FALSE(w.shown(win));
    EXPECT_EQ(w.send(dll, op_destroy, words({1})), 0);
    EXPECT_TRUE(w.shown(win));
    EXPECT_TRUE(win->observers.empty());

    // Freeing the DLL shows the window of a message window still alive.
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 1})), 1);
    EXPECT_FALSE(w.shown(win));
    // Here the animation is still alive when its DLL goes. It has to restore the window and leave
    // the observer list on the way out, or the window would stay hidden and keep a pointer to a
    // destroyed observer.
    EXPECT_EQ(w.send(dll, op_free), 0);
    EXPECT_TRUE(w.shown(win));
    EXPECT_TRUE(win->observers.empty());
}

TEST(anim_dll, the_screen_is_composed_without_a_hidden_message_window) {
    anim_world w;
    // A screen that composes on screen draws blank windows (their background).
    w.scr->scr_config.blt_offscreen = false;
    auto owned = std::make_unique<blank_canvas>(w.client, w.scr, w.top.get(), 12, 0x51);
    // Taken before the move below; the object itself stays where it is, so the pointer remains
    // usable afterwards.
    blank_canvas *win = owned.get();
    const std::uint32_t win_handle = w.add(std::move(owned));
    win->flags |= window_flag_active;
    win->set_extent(vec2(10, 20), vec2(30, 40));
    // The position and size set above, in the form in which the composed command list shows the
    // rectangle.
    const std::string drawn = "rect 10,20,30,40";
    const auto draws_window = [&] {
        const std::vector<std::string> commands = w.compose();
        return std::find(commands.begin(), commands.end(), drawn) != commands.end();
    };
    // Without this check the later absence of the rectangle would prove nothing, since the window
    // might never have been drawn.
    ASSERT_TRUE(draws_window());

    const std::uint32_t dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");
    // A clock on the same window does not hide it, so the change that follows comes from the
    // message window alone.
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 0})), 1);
    EXPECT_TRUE(draws_window());
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 1})), 2);
    EXPECT_FALSE(draws_window());
    EXPECT_EQ(w.send(dll, op_destroy, words({2})), 0);
    EXPECT_TRUE(draws_window());
}

TEST(anim_dll, a_window_destroyed_first_is_forgotten_by_its_animations) {
    anim_world w;
    std::uint32_t win_handle = 0;
    test_canvas *win = w.make(w.top.get(), 0x51, &win_handle);
    std::uint32_t other_handle = 0;
    test_canvas *other = w.make(w.top.get(), 0x52, &other_handle);
    const std::uint32_t dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");
    // Two animations share the first window, a message window and a clock, and a third hides
    // another window. This shows that losing one window affects only the animations on it.
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 1})), 1);
    ASSERT_EQ(w.send(dll, op_create, words({win_handle, 0})), 2);
    ASSERT_EQ(w.send(dll, op_create, words({other_handle, 1})), 3);
    anim_executor *message = w.dll(dll)->get_executor(1);
    EXPECT_TRUE(w.observes(win, message));

    // The window goes while its animations live on, so each has to drop its pointer. `message`
    // stays valid because the DLL still holds that animation.
    ASSERT_TRUE(w.client->delete_object(win_handle));
    EXPECT_EQ(message->window(), nullptr);
    EXPECT_EQ(w.dll(dll)->get_executor(2)->window(), nullptr);
    // The animations stay and still answer; destroying them touches no window.
    EXPECT_EQ(w.send(dll, op_command, words({1, 7})), 0);
    // This message window would normally show its window again, but that window is gone. The other
    // one must remain hidden, as its own animation still lives.
    EXPECT_EQ(w.send(dll, op_destroy, words({1})), 0);
    EXPECT_FALSE(w.shown(other));
    // The DLL now frees a clock without a window together with a message window that still has
    // one, and only the second has anything to restore.
    EXPECT_EQ(w.send(dll, op_free), 0);
    EXPECT_TRUE(w.shown(other));
}

TEST(anim_dll, client_teardown_in_either_slot_order) {
    // With the DLL loaded first it takes the earlier slot and its animations must leave a window
    // that still exists. With the window made first, the animations lose it before they are
    // destroyed themselves.
    for (const bool dll_first : {true, false}) {
        SCOPED_TRACE(dll_first);
        anim_world w;
        std::uint32_t dll = 0;
        if (dll_first) {
            dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");
        }
        std::uint32_t win_handle = 0;
        w.make(w.top.get(), 0x51, &win_handle);
        if (!dll_first) {
            dll = w.load(u"Z:\\SYSTEM\\LIBS\\CLOCKA.DLL");
        }
        // The message window has a hidden window to restore at teardown and the clock has not, so
        // both kinds go through each order. Nothing is checked after the world ends; the test
        // passes if the teardown runs through.
        ASSERT_EQ(w.send(dll, op_create, words({win_handle, 1})), 1);
        ASSERT_EQ(w.send(dll, op_create, words({win_handle, 0})), 2);
        // The client's objects go in slot order when the session ends (with the world).
    }
}

}  // namespace
