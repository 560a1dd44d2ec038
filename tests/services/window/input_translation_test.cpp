// Host input translation: key and button bindings, the device remaps, bound mouse buttons,
// the pointer's clamp, scale, offset and rotation, repeated positions and key repeat.

#include <gtest/gtest.h>

#include <functional>

#include "config/keybind.h"
#include "support/captured_log.h"
#include "input_scene.h"
#include "mem/ntimer.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
constexpr auto host_move = drivers::pointer_move;
using drivers::pointer_press;
using drivers::pointer_release;
using strings = std::vector<std::string>;

namespace {

// The keycode field carries the code for more than one source type: with "key" it is the host key
// code, with "mouse" the button number. So key_bind("mouse", 0, 167) makes mouse button 0 press
// scan code 167.
config::keybind key_bind(const std::string &type, std::uint32_t code, std::uint32_t target) {
    config::keybind bind;
    bind.source.type = type;
    bind.source.data.keycode = code;
    bind.target = target;
    return bind;
}

// Both numbers of the pair have to match the incoming event. With {0, 4} bound, button 5 of
// controller 0 produces nothing.
config::keybind controller_bind(std::int32_t controller, std::int32_t button, std::uint32_t target) {
    config::keybind bind;
    bind.source.type = "controller";
    bind.source.data.button = {controller, button};
    bind.target = target;
    return bind;
}

window_device_info uiq3() {
    window_device_info info;
    info.uiq3 = true;
    return info;
}

window_device_info listed_product() {
    window_device_info info;
    info.listed_product = true;
    return info;
}

// One row of the table below. Rows are filled by position, so moving or inserting a field here
// shifts the values of every row.
struct translation_case {
    const char *name;
    window_device_info device;
    std::vector<config::keybind> binds;
    // Mode size, host scale, host offset and rotation of the focus screen.
    vec2 mode{176, 208};
    // The loop applies this to both axes, so no row can tell scale_x from scale_y.
    float scale = 1.0f;
    vec2 offset{0, 0};
    std::int32_t rotation = 0;
    // Runs after the focus change has been cleared from the group's record, so to_group holds what
    // this input caused and nothing earlier.
    std::function<void(test::input_scene &)> feed;
    // What the focus group and its full-screen window receive.
    strings to_group;
    // Both lists use the notation of describe(): key events are expected at the group, pointer
    // events at the window under the position.
    strings to_window;
};

}  // namespace

TEST(input_translation, host_events_become_guest_events) {
    const translation_case cases[] = {
        {"uiq3 remaps the up arrow", uiq3(), {}, {176, 208}, 1.0f, {0, 0}, 0,
            [](test::input_scene &s) { s.key(16, true); }, {"down 168 m0", "key 63558 m1 r0"}, {}},
        {"listed products remap select, not through the UIQ table", listed_product(), {}, {176, 208}, 1.0f, {0, 0}, 0,
            [](test::input_scene &s) {
                // Here 167 turns into 3 and 53 into 5, whereas the UIQ table turns 167 into 172,
                // as the next row shows. The up of 53 has no down before it and is still
                // delivered.
                s.key(167, true);
                s.key(53, false);
            },
            {"down 3 m0", "key 13 m1 r0", "up 5 m0"}, {}},
        {"a controller button goes through the UIQ table; released 5 is up", uiq3(),
            {controller_bind(0, 4, 167)}, {176, 208}, 1.0f, {0, 0}, 0,
            [](test::input_scene &s) {
                // The binding gives 167 first and the device remap then makes it 172. The third
                // field of the event is the released state: 0 gives a down, 5 an up. Button 5 has
                // no binding and leaves no trace in the result.
                s.input(test::controller_button(0, 4, 0));
                s.input(test::controller_button(0, 4, 5));
                s.input(test::controller_button(0, 5, 0));
            },
            {"down 172 m0", "key 63562 m1 r0", "up 172 m0"}, {}},
        {"host keys go by their binding; an unbound one is dropped", {}, {key_bind("key", 0x41, 66)}, {176, 208},
            1.0f, {0, 0}, 0,
            [](test::input_scene &s) {
                // Built by hand because this event type is looked up in the bindings, while the
                // scan codes given to s.key() arrive without any. Host code 0x41 becomes scan code
                // 66, whose character code is 98.
                drivers::input_event evt;
                evt.type = drivers::input_event_key;
                evt.key = {0x41, 0};
                s.input(evt);
                evt.key = {0x42, 0};
                s.input(evt);
            },
            {"down 66 m0", "key 98 m1 r0"}, {}},
        {"a bound mouse button presses its key unremapped and makes no pointer event", uiq3(),
            {key_bind("mouse", 0, 167)}, {176, 208}, 1.0f, {0, 0}, 0,
            [](test::input_scene &s) {
                // The press and release become the down and up of 167, which stays 167 even on a
                // uiq3 device. The move in between is swallowed too.
                s.touch(10, 10, pointer_press);
                s.touch(20, 20, host_move);
                s.touch(20, 20, pointer_release);
            },
            {"down 167 m0", "key 63557 m1 r0", "up 167 m0"}, {}},
        {"scale and offset take the host position back onto the screen", {}, {}, {176, 208}, 2.0f, {100, 50}, 0,
            [](test::input_scene &s) {
                // The offset is taken off before dividing by the scale: (300 - 100) / 2 = 100 and
                // (250 - 50) / 2 = 100.
                s.touch(300, 250, pointer_press);
                // Outside the picture: a press is dropped, a release clamped to its edge.
                s.touch(99, 60, pointer_press);
                // x = 99 lies left of the offset 100 and is clamped to 0; y is (60 - 50) / 2 = 5.
                // Clamping instead of dropping means a pointer pressed inside the picture still
                // comes up when it is let go outside.
                s.touch(99, 60, pointer_release);
            },
            {}, {"ptr 0 100,100 p100,100", "ptr 1 0,5 p0,5"}},
        {"rotation 90 turns a raw position", {}, {}, {240, 320}, 1.0f, {0, 0}, 90,
            [](test::input_scene &s) { s.input(test::raw_touch(10, 20, pointer_press)); }, {},
            {"ptr 0 20,309 p20,309"}},
        {"the picture's far edges are inside", {}, {}, {100, 50}, 1.0f, {0, 0}, 0,
            [](test::input_scene &s) {
                // The bounds are inclusive: for a 100 by 50 mode, 100,50 is accepted, while one
                // more on either axis drops the press.
                s.touch(100, 50, pointer_press);
                s.touch(101, 50, pointer_press);
                s.touch(100, 51, pointer_press);
            },
            {}, {"ptr 0 100,50 p100,50"}},
        {"a turned picture has its bounds swapped", {}, {}, {100, 50}, 1.0f, {0, 0}, 90,
            [](test::input_scene &s) {
                // Turned by 90, the 100 by 50 mode is 50 wide and 100 high on the host, so 40,90
                // is inside and 60,10 is not. Guest x is host y, 90, and guest y is 50 - 1 - 40 =
                // 9.
                s.touch(40, 90, pointer_press);
                s.touch(60, 10, pointer_press);
            },
            {}, {"ptr 0 90,9 p90,9"}},
        {"a drag or move at the last position is dropped, also after a press there", {}, {}, {176, 208}, 1.0f,
            {0, 0}, 0,
            [](test::input_scene &s) {
                // With button 0 a move arrives as type 6, with button -1 as type 7. The second
                // move at 5,5 repeats the first. The press at 6,6 also records its position, which
                // is why the move there is dropped.
                s.touch(5, 5, host_move);
                s.touch(5, 5, host_move);
                s.touch(6, 6, pointer_press);
                s.touch(6, 6, host_move);
                s.touch(7, 7, host_move, -1);
                s.touch(7, 7, host_move, -1);
            },
            {}, {"ptr 6 5,5 p5,5", "ptr 0 6,6 p6,6", "ptr 7 7,7 p7,7"}},
    };
    for (const translation_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each row, so that last positions, held keys and bindings do not leak
        // into the next one.
        test::input_scene s(c.device);
        s.m.machine.conf.keybinds = c.binds;
        // The scene's constructor has already initialised the server, so the maps are built again
        // once the row's bindings are in the configuration.
        s.m.server->build_key_bind_maps();
        s.scr->scr_config.modes[s.scr->current_mode_index].size = c.mode;
        s.scr->scale_x = c.scale;
        s.scr->scale_y = c.scale;
        s.scr->host_offset = c.offset;
        s.scr->display_rotation = c.rotation;
        test::recording_group &group = s.group(7);
        // Larger than any mode in the table and placed at 0,0, so each position that survives
        // translation hits this window and its window position equals its screen position.
        test::test_canvas &whole = s.client_window(group, 8, rect(0, 0, 1000, 1000));
        s.focus_on(group);
        c.feed(s);
        EXPECT_EQ(group.seen(), c.to_group);
        EXPECT_EQ(test::describe(whole.events), c.to_window);
    }
}

TEST(input_translation, nothing_goes_on_without_a_window_group_or_before_start_up) {
    // Unlike input_scene, this machine never calls do_initialisation(), so the key has to be
    // discarded at the queue.
    test::window_server_machine cold;
    cold.server->queue_input_from_driver(drivers::make_key_event(16, true));
    EXPECT_TRUE(cold.server->key_dispatcher.pending().empty());

    test::captured_log log;
    test::input_scene s;
    s.m.machine.conf.keybinds = {key_bind("mouse", 1, 19)};
    s.m.server->build_key_bind_maps();
    drivers::input_event unknown;
    unknown.type = 7;
    // No group on the screen: keys still go on (left shift sets its bits); pointers, the
    // mouse button bound to right shift and unknown types vanish without a word.
    s.touch(10, 10, pointer_press, 1);
    s.key(18, true);
    s.touch(10, 10, pointer_press);
    s.input(unknown);
    // Had the bound mouse button been let through, scan code 19 would have added the right shift
    // bits here.
    EXPECT_EQ(s.m.server->key_dispatcher.modifiers(), modifier_left_shift | modifier_shift);
    // A discarded press must not be remembered, or a later move to 10,10 would be dropped as a
    // repeat.
    EXPECT_EQ(s.m.server->input_state.last_pointer_positions[0], std::nullopt);
    EXPECT_EQ(log.count("Unknown driver event type"), 0);
    // With one, an unknown type is an error.
    test::recording_group &group = s.group(7);
    // The same event as before; the group on the screen is what now lets it reach the check of its
    // type.
    s.input(unknown);
    EXPECT_EQ(log.count("Unknown driver event type 7"), 1);
    EXPECT_TRUE(group.events.empty());
}

TEST(input_translation, a_held_key_repeats_after_the_delay_at_the_interval_until_it_comes_up) {
    test::input_scene s;
    test::recording_group &group = s.group(7);
    s.focus_on(group);
    mem::ntimer &timing = s.m.machine.timing;
    const int type = s.m.server->input_state.repeat_event_type;
    ASSERT_GE(type, 0);
    // The id names the key's scheduled event, so that the key-up can cancel exactly that one.
    const std::uint64_t repeat = key_repeat_id(65);
    // The test does not advance the clock, so each due time below is counted from this value. That
    // is why the second repeat is expected at start + 100000, earlier than the first at start +
    // 300000.
    const std::uint64_t start = timing.now();

    s.key(65, true);
    EXPECT_EQ(timing.scheduled_events(), (std::vector<mem::ntimer::event>{{type, start + 300000, repeat}}));
    // The time base fires it: the event leaves the schedule, the callback runs.
    ASSERT_TRUE(timing.cancel_event(type, repeat));
    // Delivering sends one key event and schedules the next repeat, now after the interval instead
    // of the initial delay.
    s.m.server->deliver_repeat_key(repeat);
    EXPECT_EQ(timing.scheduled_events(), (std::vector<mem::ntimer::event>{{type, start + 100000, repeat}}));
    ASSERT_TRUE(timing.cancel_event(type, repeat));
    s.m.server->deliver_repeat_key(repeat);
    // Up while the third is scheduled: it is cancelled.
    s.key(65, false);
    EXPECT_TRUE(timing.scheduled_events().empty());
    // A repeat sends a key event without another down, and its repeat count is 1 each time instead
    // of growing.
    EXPECT_EQ(group.seen(), (strings{"down 65 m0", "key 97 m1 r0", "key 97 m1 r1", "key 97 m1 r1", "up 65 m0"}));

    // Up while a repeat is being delivered: that one is the last.
    group.events.clear();
    s.key(65, true);
    ASSERT_TRUE(timing.cancel_event(type, repeat));
    // Nothing is scheduled that this key-up could cancel, so it has to leave word for the delivery
    // already under way. That delivery still sends its key event, after the up, but schedules no
    // successor.
    s.key(65, false);
    s.m.server->deliver_repeat_key(repeat);
    EXPECT_TRUE(timing.scheduled_events().empty());
    EXPECT_EQ(group.seen(), (strings{"down 65 m0", "key 97 m1 r0", "up 65 m0", "key 97 m1 r1"}));
}

TEST(input_translation, repeat_bookkeeping_survives_stray_keys_and_a_zero_interval) {
    test::input_scene s;
    test::recording_group &group = s.group(7);
    mem::ntimer &timing = s.m.machine.timing;
    const int type = s.m.server->input_state.repeat_event_type;
    const std::uint64_t repeat = key_repeat_id(65);
    const std::uint64_t start = timing.now();

    // A key-up with no repeat running (the key went down without a focus group) must not stop
    // the next hold after its first repeat.
    s.key(65, true);
    // This up finds no repeat to cancel. If it left a stop mark behind, the delivery further down
    // would end the new hold and the schedule would be empty.
    s.key(65, false);
    s.focus_on(group);
    s.key(65, true);
    // A second key-down without an up keeps the one repeat.
    s.key(65, true);
    EXPECT_EQ(timing.scheduled_events().size(), 1u);
    // The interval of 0 is raised to the minimum, which shows up below as 10000.
    s.m.server->set_key_repeat_rate(200000, 0);
    EXPECT_EQ(s.m.server->key_repeat_interval, min_key_repeat_interval);
    ASSERT_TRUE(timing.cancel_event(type, repeat));
    s.m.server->deliver_repeat_key(repeat);
    EXPECT_EQ(timing.scheduled_events(), (std::vector<mem::ntimer::event>{{type, start + 10000, repeat}}));
    // A zero written straight into the field is not taken either.
    s.m.server->key_repeat_interval = 0;
    ASSERT_TRUE(timing.cancel_event(type, repeat));
    s.m.server->deliver_repeat_key(repeat);
    // With an interval of 0 the next repeat would be due at start itself, at the very time of the
    // delivery that scheduled it.
    EXPECT_EQ(timing.scheduled_events(), (std::vector<mem::ntimer::event>{{type, start + 10000, repeat}}));
    s.key(65, false);
    EXPECT_TRUE(timing.scheduled_events().empty());
}
