// Host input end to end: the frontend's translation of the libretro input callbacks, its input
// thread, the window server's translation and delivery, and a guest program on a synthetic UIQ 3
// device that fetches the events through the event-ready request and get-event and prints each.

#include "libretro/emulator.h"
#include "libretro/input.h"
#include "libretro/synthetic_device_folder.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ulmaro::libretro {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// What the host's input state callback answers.
struct host_input {
    bool pointer_pressed = false;
    std::int16_t pointer_x = 0;
    std::int16_t pointer_y = 0;
    std::uint32_t pad_buttons = 0; // bit per joypad id
    unsigned keyboard_key = 0;     // one held key, RETROK_UNKNOWN for none
};
host_input held;

std::int16_t input_state(unsigned port, unsigned device, unsigned, unsigned id) {
    if (port != 0) {
        return 0;
    }
    switch (device) {
    case RETRO_DEVICE_JOYPAD:
        return (held.pad_buttons >> id) & 1;
    case RETRO_DEVICE_KEYBOARD:
        return held.keyboard_key != RETROK_UNKNOWN && id == held.keyboard_key;
    case RETRO_DEVICE_POINTER:
        switch (id) {
        case RETRO_DEVICE_ID_POINTER_PRESSED:
            return held.pointer_pressed;
        case RETRO_DEVICE_ID_POINTER_X:
            return held.pointer_x;
        case RETRO_DEVICE_ID_POINTER_Y:
            return held.pointer_y;
        }
        return 0;
    default:
        return 0;
    }
}

struct input_end_to_end : ::testing::Test {
    synthetic_device_folder folder{"input_end_to_end"};
    test::shared_log_lines *const lines = folder.lines.get();
    test::headless_gl gl{test::headless_gl::api::core, vec2(640, 640)};
    emulator emu;
    input_translator input;

    void SetUp() override {
        held = {};
        ASSERT_EQ(folder.install(ULMARO_INPUT_EVENTS_ELF), "Z:\\sys\\bin\\linshell.exe");
    }
    void TearDown() override { emu.stop(); }

    // The size the host presents: the device's screen until the first frame, then the frames'.
    std::uint32_t presented_width = 176;
    std::uint32_t presented_height = 208;

    // One host frame as the core's frame step runs it: the input translated from the callbacks
    // at the presented size, the wait for the frame, and the presented size of a frame that came.
    void frame() {
        input.translate({nullptr, input_state}, presented_width, presented_height, emu);
        if (emu.wait_for_frame()) {
            emu.get_frame_size(presented_width, presented_height);
        }
    }
    // Frames until done holds or 20 s have passed.
    template <typename P> bool frames_until(P done) {
        const auto deadline = clock_type::now() + 20s;
        while (!done() && clock_type::now() < deadline) {
            frame();
            std::this_thread::sleep_for(4ms);
        }
        return done();
    }
    std::vector<std::string> events() { return lines->after("[Emulated.Stdout]: event "); }
};

// A touch pressed, dragged and released and four keys pressed and released, the End key last, at
// internal resolutions 1x and 2x: the guest gets its focus, then the pointer events on its window
// at the positions the host pointer names on the 176 x 208 screen whatever the presented size,
// each key as key-down, character event and key-up on its group (the up arrow as the UIQ 3
// device's own scan code 168, the left soft key's character event without the 0x1 modifier), and
// ends.
TEST_F(input_end_to_end, a_touch_and_keys_reach_the_guest_as_the_events_it_prints) {
    // The pointer's range -0x7FFF..0x7FFF spans the presented frame: 0 is the pixel just left of
    // and above the middle, 0x4000 three quarters across and -0x4000 one quarter down, so on the
    // 176 x 208 screen (87, 103), then 131 across and 51 down.
    struct step {
        host_input input;
        std::size_t events_after;
    };
    const step steps[] = {
        {{true, 0, 0, 0, RETROK_UNKNOWN}, 2},
        {{true, 0x4000, -0x4000, 0, RETROK_UNKNOWN}, 3},
        {{false, 0x4000, -0x4000, 0, RETROK_UNKNOWN}, 4},
        {{false, 0, 0, 1u << RETRO_DEVICE_ID_JOYPAD_UP, RETROK_UNKNOWN}, 6},
        {{false, 0, 0, 0, RETROK_UNKNOWN}, 7},
        {{false, 0, 0, 0, RETROK_5}, 9},
        {{false, 0, 0, 0, RETROK_UNKNOWN}, 10},
        {{false, 0, 0, 1u << RETRO_DEVICE_ID_JOYPAD_L, RETROK_UNKNOWN}, 12},
        {{false, 0, 0, 0, RETROK_UNKNOWN}, 13},
        {{false, 0, 0, 1u << RETRO_DEVICE_ID_JOYPAD_R3, RETROK_UNKNOWN}, 15},
        {{false, 0, 0, 0, RETROK_UNKNOWN}, 16},
    };
    const std::vector<std::string> expected = {
        "focus_gained handle=0x6701",
        "pointer handle=0x6702 type=0 x=87 y=103 parent_x=87 parent_y=103 modifiers=0x10000000 number=0",
        "pointer handle=0x6702 type=6 x=131 y=51 parent_x=131 parent_y=51 modifiers=0x10000000 number=0",
        "pointer handle=0x6702 type=1 x=131 y=51 parent_x=131 parent_y=51 modifiers=0x10000000 number=0",
        "key_down handle=0x6701 scan=168 modifiers=0x0 repeats=0",
        "key handle=0x6701 code=0xf846 scan=168 modifiers=0x1 repeats=0",
        "key_up handle=0x6701 scan=168 modifiers=0x0 repeats=0",
        "key_down handle=0x6701 scan=53 modifiers=0x0 repeats=0",
        "key handle=0x6701 code=0x35 scan=53 modifiers=0x1 repeats=0",
        "key_up handle=0x6701 scan=53 modifiers=0x0 repeats=0",
        "key_down handle=0x6701 scan=164 modifiers=0x0 repeats=0",
        "key handle=0x6701 code=0xf842 scan=164 modifiers=0x0 repeats=0",
        "key_up handle=0x6701 scan=164 modifiers=0x0 repeats=0",
        "key_down handle=0x6701 scan=197 modifiers=0x0 repeats=0",
        "key handle=0x6701 code=0xf863 scan=197 modifiers=0x1 repeats=0",
        "key_up handle=0x6701 scan=197 modifiers=0x0 repeats=0",
    };

    const std::uint32_t fbo = gl.screen_framebuffer();
    for (const std::int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        held = {};
        lines->clear();
        input.reset({});
        emu.scale = scale;
        emu.setup_system(folder.data.string());
        ASSERT_TRUE(emu.start([fbo] { return fbo; }));
        presented_width = 176;
        presented_height = 208;
        // The guest's first picture is composed at the internal resolution.
        const std::uint32_t width = 176u * static_cast<std::uint32_t>(scale);
        const std::uint32_t height = 208u * static_cast<std::uint32_t>(scale);
        ASSERT_TRUE(frames_until([&] {
            return lines->count("input_events ready") == 1 && presented_width == width && presented_height == height;
        })) << presented_width << " x " << presented_height;
        for (const step &s : steps) {
            held = s.input;
            // Each change waits for the guest to print what it made, so that no drag is merged
            // into the next one in the queue.
            ASSERT_TRUE(frames_until([&] { return events().size() >= s.events_after; }))
                << "after " << testing::PrintToString(events());
        }
        ASSERT_TRUE(frames_until([&] { return lines->count("input_events done") == 1; }));
        EXPECT_EQ(events(), expected);
        emu.stop();
    }
}

} // namespace
} // namespace ulmaro::libretro
