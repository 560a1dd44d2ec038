// Host input to phone keys and touches: the key table, the pointer, touch bindings with the
// stick, Bind mode and the bindings file.

#include "common/test_support.h"
#include "libretro/input.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace ulmaro::libretro {
namespace {

// Tests that turn a simulated host's input state into the key and touch events a phone would get.
// A test edits the pad's fields, then calls frame(), which runs the translator once against two
// host callbacks reading that pad and returns just the events of that frame. Expected lists are
// therefore changes since the previous frame, in order, and an empty list means nothing changed.
// Bindings come from a text file in a scratch save folder, which has to exist before the first
// frame after a reset, since that frame loads it. The last tests check the file format and file
// naming without a translator.
struct fake_pad {
    // Ids now held down; an id missing from the set reads as released.
    std::set<unsigned> buttons;
    std::set<unsigned> keys;
    bool pointer_pressed = false;
    std::int16_t pointer_x = 0, pointer_y = 0;
    std::int16_t stick_x = 0, stick_y = 0;
    std::map<std::string, std::string> variables;
    bool variables_updated = false;
    // Not owned: tests point it into a local string that must outlive the frames. Null stands for
    // a host without a save folder.
    const char *save_dir = nullptr;
    std::vector<std::string> messages;
};

// The libretro callbacks are plain function pointers with no user data argument, so they find the
// current test's pad through this global. It is set only between SetUp and TearDown.
fake_pad *pad_now = nullptr;

std::int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
    EXPECT_EQ(port, 0u);
    switch (device) {
    case RETRO_DEVICE_JOYPAD:
        return pad_now->buttons.count(id) ? 1 : 0;
    case RETRO_DEVICE_KEYBOARD:
        return pad_now->keys.count(id) ? 1 : 0;
    case RETRO_DEVICE_POINTER:
        // Ids other than pressed and X are answered with the Y coordinate.
        return id == RETRO_DEVICE_ID_POINTER_PRESSED ? pad_now->pointer_pressed
               : id == RETRO_DEVICE_ID_POINTER_X     ? pad_now->pointer_x
                                                     : pad_now->pointer_y;
    case RETRO_DEVICE_ANALOG:
        // Only the left stick is simulated, so a read of another analog index fails the test
        // instead of returning the wrong stick.
        EXPECT_EQ(index, unsigned(RETRO_DEVICE_INDEX_ANALOG_LEFT));
        return id == RETRO_DEVICE_ID_ANALOG_X ? pad_now->stick_x : pad_now->stick_y;
    default:
        return 0;
    }
}

bool environment(unsigned cmd, void *data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto *var = static_cast<retro_variable *>(data);
        auto it = pad_now->variables.find(var->key);
        // An option the test has not set is refused, leaving the caller's value pointer untouched.
        if (it == pad_now->variables.end()) {
            return false;
        }
        // Points into the map's own string, so it holds only until the test changes or removes
        // that option.
        var->value = it->second.c_str();
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool *>(data) = pad_now->variables_updated;
        // Reading the flag clears it, so one option change is reported to one query.
        pad_now->variables_updated = false;
        return true;
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
        *static_cast<const char **>(data) = pad_now->save_dir;
        return pad_now->save_dir != nullptr;
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
        const auto *message = static_cast<const retro_message *>(data);
        // Each message has to ask for the same display time, 180 frames.
        EXPECT_EQ(message->frames, 180u);
        // The text is copied into a string, so a test can check it after the caller's buffer is
        // gone.
        pad_now->messages.emplace_back(message->msg);
        return true;
    }
    default:
        return false;
    }
}

// One type for both kinds of event, so a single list can check the order of keys against touches.
// For touches, action 0 is press, 1 is move and 2 is release; key events leave action and id at 0
// so that the defaulted comparison works for them too.
struct event {
    bool key;
    std::int32_t a, b; // scan code and pressed, or x and y
    std::int32_t action = 0, id = 0;
    friend bool operator==(const event &, const event &) = default;
};

// Lets gtest print a readable list when an expectation fails.
std::ostream &operator<<(std::ostream &out, const event &e) {
    if (e.key) {
        return out << "key " << e.a << (e.b ? " down" : " up");
    }
    return out << "touch " << e.id << " action " << e.action << " at " << e.a << "," << e.b;
}

event key(std::uint32_t code, bool pressed) {
    // The cast is required: brace initialisation rejects an implicit conversion from unsigned to
    // signed.
    return {true, static_cast<std::int32_t>(code), pressed};
}
event touch(std::int32_t x, std::int32_t y, std::int32_t action, std::int32_t id) {
    return {false, x, y, action, id};
}

struct recording_sink : input_sink {
    std::vector<event> events;
    void queue_key_event(std::uint32_t scan_code, bool pressed) override { events.push_back(key(scan_code, pressed)); }
    void queue_touch_event(std::int32_t x, std::int32_t y, drivers::pointer_action action, std::int32_t id) override {
        events.push_back(touch(x, y, action, id));
    }
    // Hands the list over and leaves an empty one behind, so events of one frame cannot show up in
    // the next.
    std::vector<event> take() { return std::exchange(events, {}); }
};

struct input : ::testing::Test {
    fake_pad pad;
    recording_sink sink;
    input_translator translator;
    std::uint32_t width = 176, height = 208;

    void SetUp() override {
        pad_now = &pad;
        // The content's name picks the bindings file: game.sis leads to ulmaro/touch/game.txt in
        // the save folder.
        translator.reset("/games/game.sis");
    }
    void TearDown() override { pad_now = nullptr; }

    std::vector<event> frame() {
        translator.translate({environment, input_state}, width, height, sink);
        return sink.take();
    }
    // Takes effect at the next frame(), when the translator asks whether options were updated.
    void set_mode(const char *mode) {
        pad.variables["ulmaro_touch_map"] = mode;
        pad.variables_updated = true;
    }
};

TEST_F(input, pointer_covers_the_frame_and_reports_press_move_release) {
    // The pointer's range of -0x7FFF to 0x7FFF maps onto pixels 0 to size - 1, so the far edge of
    // a 176-pixel frame is 175 and never 176. The centre comes out as 87.
    EXPECT_EQ(pointer_to_pixels(-0x7FFF, 176), 0);
    EXPECT_EQ(pointer_to_pixels(0x7FFF, 176), 175);
    EXPECT_EQ(pointer_to_pixels(0, 176), 87);
    EXPECT_EQ(pointer_to_pixels(0x7FFF, 4800), 4799);

    EXPECT_TRUE(frame().empty());
    pad.pointer_pressed = true;
    pad.pointer_x = -0x7FFF;
    pad.pointer_y = 0x7FFF;
    EXPECT_EQ(frame(), std::vector<event>{touch(0, 207, 0, 0)});
    EXPECT_TRUE(frame().empty()) << "a pointer held still moves nothing";
    pad.pointer_x = 0;
    EXPECT_EQ(frame(), std::vector<event>{touch(87, 207, 1, 0)});
    pad.pointer_pressed = false;
    pad.pointer_x = 0x7FFF; // not read while released
    // The release carries the last position sent, 87, although the pointer now reads as the far
    // right edge.
    EXPECT_EQ(frame(), std::vector<event>{touch(87, 207, 2, 0)});
    EXPECT_TRUE(frame().empty());
}

TEST_F(input, the_key_table_sends_each_scan_code_change_once) {
    pad.buttons = {RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_START};
    // The digit key and the keypad key share a scan code with pad X ("0").
    pad.keys = {RETROK_0, RETROK_KP0, RETROK_KP_DIVIDE};
    // Four events for five held inputs, as both zero keys give 0x30. They arrive in ascending scan
    // code order, not in the order of the host's ids.
    EXPECT_EQ(frame(), (std::vector<event>{key(0x30, true), key(0x7F, true), key(0xA7, true), key(0xC4, true)}));
    EXPECT_TRUE(frame().empty());
    // The digit key goes up but the keypad key still holds 0x30, so no release is sent for that
    // code until the last input sharing it is let go.
    pad.keys = {RETROK_KP0};
    pad.buttons = {RETRO_DEVICE_ID_JOYPAD_A};
    EXPECT_EQ(frame(), (std::vector<event>{key(0x7F, false), key(0xC4, false)}));
    pad.keys.clear();
    pad.buttons.clear();
    EXPECT_EQ(frame(), (std::vector<event>{key(0x30, false), key(0xA7, false)}));
}

TEST_F(input, bound_buttons_touch_their_points_with_at_most_six_fingers) {
    test::scratch_dir save("input-bound");
    const std::string save_dir = save.path.string();
    pad.save_dir = save_dir.c_str();
    // Seven buttons bound to points along the top, read as the first frame loads them.
    std::string file;
    for (unsigned i = 0; i < 7; i++) {
        // Gives x from 0.1 to 0.7, with y at half the height.
        file += "button " + std::to_string(i) + " " + std::to_string(0.1 * (i + 1)) + " 0.5\n";
    }
    std::filesystem::create_directories(save.path / "ulmaro/touch");
    test::write_file((save.path / "ulmaro/touch/game.txt").string(), file);
    EXPECT_TRUE(frame().empty());
    EXPECT_EQ(translator.binding_file(), save_dir + "/ulmaro/touch/game.txt");
    ASSERT_TRUE(translator.bindings()[6].bound);

    // B (0) is bound: no key 0x35, only a touch; the keyboard's 5 still sends the key.
    pad.buttons = {0, 1, 2, 3, 4, 5, 6};
    pad.keys = {RETROK_5};
    const auto pressed = frame();
    // Fractions are rounded to the nearest pixel: 0.1 x 176 = 17.6 gives 18 and 0.2 x 176 = 35.2
    // gives 35. Bound buttons use finger ids 2 to 7, as 0 is the pointer and 1 the stick. The
    // seventh button finds no free finger and sends nothing, not even its key.
    EXPECT_EQ(pressed, (std::vector<event>{touch(18, 104, 0, 2), touch(35, 104, 0, 3), touch(53, 104, 0, 4),
                           touch(70, 104, 0, 5), touch(88, 104, 0, 6), touch(106, 104, 0, 7), key(0x35, true)}));
    // Releasing one frees its finger for the seventh.
    pad.buttons = {1, 2, 3, 4, 5, 6};
    // The release comes before the new press, so id 2 can be used again within the same frame.
    // Button 6 lands at 0.7 x 176 = 123.2, that is 123.
    EXPECT_EQ(frame(), (std::vector<event>{touch(18, 104, 2, 2), touch(123, 104, 0, 2)}));

    // Off lets every bound finger go in the same frame and makes the buttons keys again.
    set_mode("Off");
    const auto off = frame();
    ASSERT_GE(off.size(), 6u);
    // Only the releases have a fixed place, at the front; the keys that follow are searched
    // without regard to order.
    for (std::size_t i = 0; i < 6; i++) {
        EXPECT_EQ(off[i].action, 2) << off[i];
    }
    EXPECT_NE(std::find(off.begin(), off.end(), key(0x37, true)), off.end()) << "Y is key 7 again";
}

TEST_F(input, the_stick_drags_a_finger_around_its_point) {
    test::scratch_dir save("input-stick");
    const std::string save_dir = save.path.string();
    pad.save_dir = save_dir.c_str();
    std::filesystem::create_directories(save.path / "ulmaro/touch");
    test::write_file((save.path / "ulmaro/touch/game.txt").string(), "stick 0.5 0.5\n");
    // Set without raising the update flag: the first frame reads the options anyway. The value is
    // a percentage, so 15 becomes 0.15.
    pad.variables["ulmaro_touch_stick_radius"] = "15";
    EXPECT_TRUE(frame().empty());
    EXPECT_FLOAT_EQ(translator.stick_radius(), 0.15f);

    // The cast truncates 6553.6 to 6553, just inside the dead zone, while 0.21 below gives 6881,
    // just outside it.
    pad.stick_x = static_cast<std::int16_t>(0.2 * 32768);
    EXPECT_TRUE(frame().empty()) << "20 % deflection is the dead zone";
    pad.stick_x = static_cast<std::int16_t>(0.21 * 32768);
    EXPECT_EQ(frame(), std::vector<event>{touch(88, 104, 0, 1)}) << "the press is at the point itself";
    pad.stick_x = 32767;
    const auto moved = frame();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].action, 1);
    // The radius scales with the 208-pixel height, giving 31.2; the 176-pixel width would give
    // 26.4. The tolerance allows for rounding to whole pixels.
    EXPECT_NEAR(moved[0].a - 88, 31, 0.5) << "0.15 of a 208-pixel frame";
    EXPECT_EQ(moved[0].b, 104);
    pad.stick_x = 0;
    // Back at the centre the finger lifts where it was last dragged, without first moving back to
    // its point.
    EXPECT_EQ(frame(), std::vector<event>{touch(moved[0].a, 104, 2, 1)});

    // A point at the edge keeps the finger inside the frame.
    test::write_file((save.path / "ulmaro/touch/edge.txt").string(), "stick 0.99 0.01\n");
    // A reset to other content makes the next frame load that content's file, here edge.txt.
    translator.reset("/games/edge.zip");
    EXPECT_TRUE(frame().empty());
    pad.stick_x = 32767;
    pad.stick_y = -32768;
    // This frame only presses at the point itself, about (174, 2); the drag follows in the next
    // one.
    frame();
    const auto clamped = frame();
    ASSERT_EQ(clamped.size(), 1u);
    // Pushed right and up from there, the finger would leave the frame, so it stops at the last
    // column and the first row.
    EXPECT_EQ(clamped[0], touch(175, 0, 1, 1));
}

TEST_F(input, bind_mode_binds_and_unbinds_and_saves) {
    test::scratch_dir save("input-bind");
    const std::string save_dir = save.path.string();
    pad.save_dir = save_dir.c_str();
    std::filesystem::create_directories(save.path / "ulmaro/touch");
    test::write_file((save.path / "ulmaro/touch/game.txt").string(), "button 8 0.25 0.75\n");
    EXPECT_TRUE(frame().empty());

    // A held bound button and a held key: entering Bind mode lets both go.
    pad.buttons = {RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_UP};
    // 0.25 x 176 = 44 and 0.75 x 208 = 156. A is button 8 and so a finger, while the unbound Up
    // stays a key.
    EXPECT_EQ(frame(), (std::vector<event>{touch(44, 156, 0, 2), key(0x10, true)}));
    set_mode("Bind");
    EXPECT_EQ(frame(), (std::vector<event>{key(0x10, false), touch(44, 156, 2, 2)}));
    ASSERT_EQ(pad.messages.size(), 1u);
    EXPECT_EQ(pad.messages[0], "Touch Mapping: tap a point, then press a button or move the left stick. A button "
                               "pressed without a tap loses its point.");
    EXPECT_TRUE(frame().empty()) << "a button held while entering is no press";
    EXPECT_TRUE(translator.bindings()[8].bound);

    // Released and pressed again without a tap: A loses its point.
    pad.buttons.clear();
    // The release has to be seen in a frame of its own, or the next press would still count as the
    // button held since entering.
    frame();
    pad.buttons = {RETRO_DEVICE_ID_JOYPAD_A};
    EXPECT_TRUE(frame().empty()) << "nothing reaches the phone in Bind mode";
    EXPECT_FALSE(translator.bindings()[8].bound);
    EXPECT_EQ(pad.messages.back(), "Touch Mapping: A is a key again");

    // A tap, then a button: bound to the tapped point.
    pad.buttons.clear();
    pad.pointer_pressed = true;
    pad.pointer_x = 0;
    pad.pointer_y = 0;
    frame();
    // The finger lifts in the same frame as R goes down: the tapped point is remembered after the
    // release and waits for the next button or stick push.
    pad.pointer_pressed = false;
    pad.buttons = {RETRO_DEVICE_ID_JOYPAD_R};
    frame();
    EXPECT_EQ(pad.messages.back(), "Touch Mapping: R touches the point tapped");
    EXPECT_TRUE(translator.bindings()[11].bound);
    // The tap is stored as pixel 87 over the width, not as exactly one half, so it maps back to
    // the same pixel later.
    EXPECT_NEAR(translator.bindings()[11].x, 87.0f / 176, 1e-6);

    // The stick is bound by a tap and a push; pushed again without a tap it is unbound.
    pad.buttons.clear();
    pad.pointer_pressed = true;
    frame();
    pad.pointer_pressed = false;
    pad.stick_y = 32767;
    frame();
    EXPECT_EQ(pad.messages.back(), "Touch Mapping: the left stick drags a finger around the point tapped");
    // Saved as each binding is made. Button 8 is absent because it lost its point above, and y is
    // 103 / 208 = 0.495192.
    EXPECT_EQ(test::read_file(translator.binding_file()), "button 11 0.494318 0.495192\nstick 0.494318 0.495192\n");

    // Back in On mode, R is a finger.
    set_mode("On");
    // The stick is centred before leaving Bind mode; now that it is bound, a stick still pushed
    // would put down finger 1.
    pad.stick_y = 0;
    frame();
    pad.buttons = {RETRO_DEVICE_ID_JOYPAD_R};
    EXPECT_EQ(frame(), std::vector<event>{touch(87, 103, 0, 2)});
}

// A save that cannot be written whole (a host file-size limit stands in for a full disk) keeps
// the mapping the file held, and leaves nothing half-written beside it.
TEST_F(input, a_save_that_fails_keeps_the_bindings_file) {
    test::scratch_dir save("input-bind-full");
    const std::string save_dir = save.path.string();
    pad.save_dir = save_dir.c_str();
    std::filesystem::create_directories(save.path / "ulmaro/touch");
    const std::string kept = "button 8 0.25 0.75\nbutton 11 0.5 0.5\n";
    test::write_file((save.path / "ulmaro/touch/game.txt").string(), kept);
    frame();
    set_mode("Bind");
    frame();
    // The limit is set in a child process because it would otherwise hold for the rest of the test
    // run. The child works on its own copy of the pad and translator but on the same files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes past the limit fail instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Eight bytes is less than one line of the bindings file, so the save is cut short.
        const rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        // A tap, then a button: the new binding is saved.
        pad.pointer_pressed = true;
        frame();
        pad.pointer_pressed = false;
        pad.buttons = {RETRO_DEVICE_ID_JOYPAD_R};
        frame();
        // The exit code is the child's only report to the parent: 0 when the new binding is held
        // in memory even though it could not be saved. _Exit skips destructors and exit handlers,
        // so the child does not tear down the objects it shares with the parent's test.
        std::_Exit(translator.bindings()[11].bound ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked first, since an unchanged file proves nothing if the child crashed or never made the
    // binding.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::read_file(translator.binding_file()), kept);
    for (const auto &entry : std::filesystem::directory_iterator(save.path / "ulmaro/touch")) {
        EXPECT_EQ(entry.path().filename(), "game.txt");
    }
}

TEST(touch_binding_file, round_trip_and_malformed_lines) {
    touch_bindings bindings{};
    bindings[3] = {1, 0.1f, 0.9f};
    // 8/13 has no short decimal form, so it shows the precision of the file: six significant
    // digits.
    bindings[12] = {1, 8.0f / 13.0f, 0.25f};
    bindings[stick_binding] = {1, 0.5f, 0.5f};
    const std::string text = format_touch_bindings(bindings);
    // Buttons are written in ascending order with the stick last, and unbound entries get no line.
    EXPECT_EQ(text, "button 3 0.1 0.9\nbutton 12 0.615385 0.25\nstick 0.5 0.5\n");
    const touch_bindings back = parse_touch_bindings(text);
    EXPECT_TRUE(back[3].bound && back[12].bound && back[stick_binding].bound);
    // Compared with the rounded text, not with 8/13, as the round trip keeps only what was
    // written.
    EXPECT_FLOAT_EQ(back[12].x, 0.615385f);

    const touch_bindings read = parse_touch_bindings(
        "stick 0.5 0.5\n"
        "button 16 0.2 0.2\n"
        "button x 0.2 0.2\n"
        "button -1 0.2 0.2\n"
        "button 4 0.2\n"
        "button 5 0.2 y\n"
        "knob 0.1 0.1\n"
        "\n"
        "button 3 0.3 0.3\n"
        "button 3 0.1 0.9\n"
        "button 7 1.5 -0.5\n");
    int bound = 0;
    for (const touch_binding &b : read) {
        bound += b.bound;
    }
    // The stick and buttons 3 and 7. Button 16 is past the last index, 15, and the other bad lines
    // are skipped one by one without ending the parse.
    EXPECT_EQ(bound, 3);
    EXPECT_FLOAT_EQ(read[3].x, 0.1f) << "a later line overrides";
    EXPECT_FLOAT_EQ(read[3].y, 0.9f);
    EXPECT_FLOAT_EQ(read[7].x, 1.5f) << "fractions outside the frame are kept as they are";
    EXPECT_FLOAT_EQ(read[stick_binding].y, 0.5f);
}

TEST(touch_binding_file, the_file_is_named_after_the_content) {
    // Both slash styles separate folders, and only the last extension is dropped, so card.tar.zip
    // keeps its .tar. A leading dot does not start an extension, and a path ending in a slash has
    // an empty stem.
    EXPECT_EQ(content_stem("/games/Some Game.n-gage"), "Some Game");
    EXPECT_EQ(content_stem("C:\\games\\card.tar.zip"), "card.tar");
    EXPECT_EQ(content_stem("/games/.hidden"), ".hidden");
    EXPECT_EQ(content_stem("/games/folder/"), "");
    EXPECT_EQ(content_stem("plain"), "plain");
}

} // namespace
} // namespace ulmaro::libretro
