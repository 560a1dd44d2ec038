// The screen device's opcodes, sent through a client's command buffer: replies about the
// current mode and the device's own mode, mode lists and switches, and the orientation rules.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_device.h"
#include "support/captured_log.h"
#include "support/screen_modes.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::words;
using test::ws_buffer;

namespace {

// Rotation before display mode, as the tests here read best.
screen_mode make_mode(vec2 size, std::int32_t rotation, std::int32_t display_mode, bool usable) {
    return test::make_screen_mode(size, display_mode, rotation, usable);
}

std::vector<std::int32_t> ints(const std::string &bytes) {
    std::vector<std::int32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Fifteen twips per pixel on epoc80. Mode 1 is not usable; mode 2 is the rotated one.
struct screen_devices : ::testing::Test {
    void SetUp() override {
        client = m.connect(&session);
        scr = m.server->get_screens();
        scr->scr_config.modes = {make_mode({176, 208}, 0, 12, true), make_mode({240, 320}, 90, 12, false),
            make_mode({208, 176}, 270, 11, true)};
        device = client->add_object(std::make_unique<screen_device>(client, scr, 0x77));
    }
    // The completion; the reply's 32-bit words into `out` when given.
    std::int32_t run(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {},
        std::vector<std::int32_t> *out = nullptr, std::uint32_t on = 0) {
        const std::uint32_t reply = m.descriptor("", 64);
        const std::int32_t result = m.run(session, ws_buffer().record(opcode, on ? on : device, payload), reply);
        if (out) {
            *out = ints(m.descriptor_contents(reply));
        }
        return result;
    }
    std::vector<std::int32_t> reply_of(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        std::vector<std::int32_t> out;
        EXPECT_EQ(run(opcode, payload, &out), 0) << "opcode " << opcode;
        return out;
    }

    test::window_server_machine m{epoc80};
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    epoc::screen *scr = nullptr;
    std::uint32_t device = 0;
};

using ints_t = std::vector<std::int32_t>;

}  // namespace

TEST_F(screen_devices, replies_follow_the_current_mode_or_the_devices_own) {
    EXPECT_EQ(reply_of(16), (ints_t{176, 208, 2640, 3120, 0}));
    EXPECT_EQ(reply_of(17), (ints_t{176, 208, 0}));
    EXPECT_EQ(reply_of(2), (ints_t{2640, 3120}));
    EXPECT_EQ(reply_of(3), (ints_t{176, 208}));
    // The rotation bits of the usable modes: 0 and 270 degrees.
    EXPECT_EQ(run(25), 0b1001);
    EXPECT_EQ(reply_of(38), (ints_t{0, 0, 0, 176, 208, 2640, 3120, 0b1001, 0, 0, 176, 208, 1, 1, 12}));

    // The application's own mode changes what 2, 3 and 54 read, nothing else.
    EXPECT_EQ(run(34, words({2})), 0);
    EXPECT_EQ(reply_of(2), (ints_t{3120, 2640}));
    EXPECT_EQ(reply_of(3), (ints_t{208, 176}));
    EXPECT_EQ(reply_of(16), (ints_t{176, 208, 2640, 3120, 0}));
    EXPECT_EQ(reply_of(17), (ints_t{176, 208, 0}));
    EXPECT_EQ(run(26), 16777216);
    EXPECT_EQ(run(29), 0);
    EXPECT_EQ(reply_of(38)[3], 176);
    EXPECT_EQ(scr->current_mode_index, 0);
    // Unusable or missing modes are refused and change nothing.
    EXPECT_EQ(run(34, words({1})), ws_error_bad_argument);
    EXPECT_EQ(run(34, words({3})), ws_error_bad_argument);
    EXPECT_EQ(run(34, words({})), ws_error_bad_argument);
    EXPECT_EQ(reply_of(3), (ints_t{208, 176}));

    // Dynamic modes (size -1 x -1); -1 asks about the device mode.
    EXPECT_EQ(run(54, words({static_cast<std::uint32_t>(-1)})), 0);
    scr->scr_config.modes[2].size = {-1, -1};
    EXPECT_EQ(run(54, words({static_cast<std::uint32_t>(-1)})), 1);
    EXPECT_EQ(run(54, words({0})), 0);
    EXPECT_EQ(run(54, words({3})), -1);
    // A device mode that names no mode any more.
    static_cast<screen_device *>(client->get_object(device))->device_mode = 7;
    EXPECT_EQ(run(2), -2);
    EXPECT_EQ(run(3), -2);
}

TEST_F(screen_devices, mode_lists_and_plain_answers) {
    std::vector<std::int32_t> usable;
    EXPECT_EQ(run(40, {}, &usable), 2);
    EXPECT_EQ(usable, (ints_t{0, 2}));
    EXPECT_EQ(run(18), 3);
    // Any mode, usable or not, can be described.
    EXPECT_EQ(reply_of(20, words({1})), (ints_t{240, 320, 3600, 4800, 1}));
    EXPECT_EQ(reply_of(21, words({2})), (ints_t{208, 176, 3}));
    EXPECT_EQ(run(41, words({2})), 11);
    for (const std::uint16_t opcode : {20, 21, 41}) {
        EXPECT_EQ(run(opcode, words({3})), ws_error_bad_argument) << opcode;
        EXPECT_EQ(run(opcode, words({static_cast<std::uint32_t>(-1)})), ws_error_bad_argument) << opcode;
    }
    EXPECT_EQ(run(9), 12);
    EXPECT_EQ(run(39), 0);
    EXPECT_EQ(reply_of(30), (ints_t{0, 0}));
    EXPECT_EQ(reply_of(32), (ints_t{1, 1}));
    EXPECT_EQ(reply_of(33), (ints_t{1, 1}));
    test::captured_log log;
    for (const std::uint16_t opcode : {0, 12, 13, 43}) {
        EXPECT_EQ(run(opcode, words({5})), 0) << opcode;
    }
    EXPECT_EQ(log.count("Get scanline stubbed"), 1);
    EXPECT_EQ(log.count("Copy screen to bitmap stubbed"), 2);
    // An opcode the device does not know is answered as not supported.
    EXPECT_EQ(run(99), -5);
    EXPECT_EQ(log.count("Unimplemented IPC call for screen driver: 0x63"), 1);
    EXPECT_EQ(run(4), 0);
    EXPECT_EQ(client->get_object(device), nullptr);
}

TEST_F(screen_devices, switching_the_screen_and_matching_sizes) {
    service::session *other_session = nullptr;
    window_server_client *other = m.connect(&other_session);
    const std::uint32_t other_device = other->add_object(std::make_unique<screen_device>(other, scr, 0));
    EXPECT_EQ(run(19, words({1})), ws_error_bad_argument);
    EXPECT_EQ(run(19, words({2})), 0);
    EXPECT_EQ(scr->current_mode_index, 2);
    // Every client sees the screen's new mode.
    const std::uint32_t reply = m.descriptor("", 64);
    EXPECT_EQ(m.run(other_session, ws_buffer().record(16, other_device), reply), 0);
    EXPECT_EQ(ints(m.descriptor_contents(reply)), (ints_t{208, 176, 3120, 2640, 3}));
    EXPECT_EQ(m.run(other_session, ws_buffer().record(29, other_device)), 2);
    EXPECT_EQ(reply_of(17), (ints_t{208, 176, 3}));
    EXPECT_EQ(run(26), 16777216);

    // Size and orientation pick the first usable mode that has both (orientation at 16 for 14,
    // at 8 for 15); the screen keeps its mode.
    ASSERT_EQ(run(34, words({0})), 0);
    EXPECT_EQ(run(15, words({208, 176, 3})), 0);
    EXPECT_EQ(reply_of(3), (ints_t{208, 176}));
    EXPECT_EQ(run(14, words({176, 208, 0xDEAD, 0xBEEF, 0})), 0);
    EXPECT_EQ(reply_of(3), (ints_t{176, 208}));
    test::captured_log log;
    // Mode 1 has that size and orientation but is not usable.
    EXPECT_EQ(run(15, words({240, 320, 1})), -5);
    EXPECT_EQ(run(14, words({208, 176, 0, 0, 1})), -5);
    EXPECT_EQ(log.count("Unable to set size and orientation: mode not found!"), 2);
    EXPECT_EQ(reply_of(3), (ints_t{176, 208}));
    EXPECT_EQ(run(14, words({208, 176, 3})), ws_error_bad_argument);
    EXPECT_EQ(scr->current_mode_index, 2);
}

TEST_F(screen_devices, rotations_without_an_orientation) {
    scr->scr_config.modes[1].usable = true;
    scr->scr_config.modes[1].rotation = 45;
    scr->scr_config.modes.push_back(make_mode({1, 1}, 45, 12, true));
    test::captured_log log;
    EXPECT_EQ(run(25), 0b1001);
    EXPECT_EQ(log.count("Cannot translate rotation 45 to an orientation, returns default"), 2);
    scr->set_screen_mode(1);
    EXPECT_EQ(reply_of(16)[4], 0);
    EXPECT_EQ(log.count("Cannot translate rotation 45 to an orientation, returns default"), 2);
    EXPECT_EQ(rotation_to_orientation(180), 2);
    EXPECT_EQ(degrees_to_orientation(180), 2);
    EXPECT_EQ(degrees_to_orientation(-90), 0);
}
