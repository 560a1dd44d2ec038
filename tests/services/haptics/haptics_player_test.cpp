// The haptics command interpreter as a table of packet scripts on one player each, and the
// vibrator output it leads to over time.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "haptics_packets.h"
#include "services/hwrm/haptics/haptics_player.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

struct step {
    haptics_packet packet;
    std::uint64_t t;
    std::int32_t status;
    // The 4-byte answer, when one is expected.
    std::optional<std::uint32_t> answer = std::nullopt;
};

struct script {
    std::string name;
    std::vector<step> steps;
};

std::optional<std::uint32_t> answer_of(const epoc::haptics_result &result) {
    if (result.data.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, result.data.data(), 4);
    return value;
}

haptics_packet resized(haptics_packet p, std::size_t size) {
    p.resize(size);
    return p;
}

const effect_params periodic{.kind = 1, .period = 10};

std::vector<script> scripts() {
    std::vector<script> all;
    all.push_back({"lengths and open",
        {
            {{}, 0, -6},
            {{18}, 0, -6},
            {resized(open_packet(), 5), 0, -6},
            {resized(open_packet(), 7), 0, -5},
            {open_packet(3), 0, -5},
            {device_packet(8), 0, -8},  // not open yet
            {open_packet(2), 0, 0, 1},
            {open_packet(1), 0, -11},
            {resized(effect_packet(27, 1), 9), 0, -6},
            {resized(query_packet(17, 1, 1), 6), 0, -6},
            {device_packet(8, 2), 0, -8},  // only the capability query takes device 2
            {device_packet(99), 0, -5},
            {resized(device_packet(8), 7), 0, -6},
            {resized(play_packet({}), 34), 0, -6},
        }});
    all.push_back({"capabilities and properties",
        {
            {query_packet(9, 1, 0, 2), 0, -8},
            {open_packet(), 0, 0, 1},
            {query_packet(9, 1, 0, 2), 0, 0, 2},
            {query_packet(9, 1, 3), 0, 0, 0},
            {query_packet(9, 1, 8), 0, 0, 0x7FFFFFFF},
            {query_packet(9, 1, 9), 0, 0, 3},
            {query_packet(9, 1, 1), 0, -5},
            {query_packet(9, 3, 9), 0, -5},
            {query_packet(9, 2, 0), 0, -5},
            {resized(query_packet(9, 1, 0), 10), 0, -6},
            {set_int_property(1, 15), 0, 0},
            {query_packet(17, 1, 1), 0, 0, 15},
            {set_int_property(1, 16), 0, -6},
            {set_int_property(1, -1), 0, -6},
            {set_int_property(3, 10001), 0, -6},
            {set_int_property(3, -1), 0, -6},
            {set_int_property(4, 1), 0, -6},
            {set_int_property(3, 5000), 0, 0},
            {query_packet(17, 1, 3), 0, 0, 5000},
            {set_bool_property(5, true), 0, -5},
            {resized(set_bool_property(2, true), 12), 0, -6},
            {resized(set_int_property(1, 1), 15), 0, -6},
            {query_packet(17, 2, 2), 0, 0, 0},
            {query_packet(17, 2, 1), 0, -5},
        }});
    all.push_back({"handles, states and removed effects",
        {
            {open_packet(), 0, 0, 1},
            {effect_packet(27, 0), 0, -8},
            {effect_packet(27, 1), 0, -8},  // not issued yet
            {play_packet({.duration = 1000}), 0, 0, 1},
            {play_packet({.duration = 1000}), 0, 0, 2},
            {effect_packet(27, 1), 0, 0, 0},  // stopped by the second play
            {effect_packet(27, 2), 0, 0, 1},
            {effect_packet(25, 2), 10, 0},
            {effect_packet(27, 2), 10, 0, 2},
            {effect_packet(26, 2), 20, 0},
            {effect_packet(27, 2), 20, 0, 1},
            {effect_packet(7, 2), 30, 0},
            {play_packet({}), 30, 0, 3},  // removes the stopped ones
            {effect_packet(27, 1), 30, 0, 0},
            {effect_packet(7, 1), 30, 0},
            {effect_packet(27, 4), 30, -8},
            {effect_packet(27, 3, 2), 30, -8},
            {modify_packet(1, {}), 30, 0},
            {modify_packet(9, {}), 30, -8},
            {effect_packet(27, 3), 1030, 0, 0},  // expired
        }});
    all.push_back({"effect parameters",
        {
            {open_packet(), 0, 0, 1},
            {play_packet({.duration = -1}), 0, -6},
            {play_packet({.magnitude = 10001}), 0, -6},
            {play_packet({.kind = 1}), 0, -6},
            {play_packet({.kind = 1}, 29), 0, -6},  // a periodic effect needs a period
            {play_packet({.attack_time = -1}), 0, -6},
            {play_packet({.attack_level = 10001}), 0, -6},
            {play_packet({.fade_time = -1}), 0, -6},
            {play_packet({.fade_level = 10001}), 0, -6},
            {play_packet(periodic), 0, -6},  // type 28 takes kind 0
            {play_packet(periodic, 29), 0, 0, 1},
            {play_packet({.period = -5}), 0, 0, 2},
            {modify_packet(2, periodic), 0, -6},
            {modify_packet(2, periodic, 31), 0, 0},
            {resized(modify_packet(2, {}), 38), 0, -6},
        }});
    std::vector<step> full = {{open_packet(), 0, 0, 1}};
    for (int i = 0; i < 15; i++) {
        full.push_back({play_packet({}), 0, 0, static_cast<std::uint32_t>(i + 1)});
        full.push_back({effect_packet(25, i + 1), 0, 0});
    }
    full.push_back({play_packet({}), 0, 0, 16});
    full.push_back({play_packet({}), 0, -9});  // 15 paused and one playing
    full.push_back({effect_packet(7, 16), 0, 0});
    full.push_back({play_packet({}), 0, 0, 17});  // the stopped one goes first
    all.push_back({"sixteen effects at most", full});
    all.push_back({"disabled effects",
        {
            {open_packet(), 0, 0, 1},
            {play_packet({.duration = 0x7FFFFFFF}), 0, 0, 1},
            {effect_packet(25, 1), 5, 0},
            {set_bool_property(2, true), 10, 0},
            {effect_packet(27, 1), 10, 0, 0},  // stopped, paused or not
            {query_packet(17, 2, 2), 10, 0, 1},
            {play_packet({}), 10, 0, 2},
            {effect_packet(27, 2), 10, 0, 0},  // made stopped
            {set_bool_property(2, false), 10, 0},
            {device_packet(19), 20, 0},
            {device_packet(8), 20, -8},  // closed again
            {open_packet(), 20, 0, 1},
            {play_packet({}), 20, 0, 1},  // the reset starts handles again
        }});
    return all;
}

} // namespace

TEST(haptics_player, packet_scripts) {
    for (const script &s : scripts()) {
        epoc::haptics_player player;
        for (std::size_t i = 0; i < s.steps.size(); i++) {
            const step &st = s.steps[i];
            const epoc::haptics_result result = epoc::decode_haptics_command(player, st.packet, st.t);
            EXPECT_EQ(result.status, st.status) << s.name << " step " << i;
            if (st.status != 0) {
                EXPECT_TRUE(result.data.empty()) << s.name << " step " << i;
            }
            EXPECT_EQ(answer_of(result), st.answer) << s.name << " step " << i;
        }
    }
}

TEST(haptics_player, device_name_capability) {
    epoc::haptics_player player;
    epoc::decode_haptics_command(player, open_packet(), 0);
    const epoc::haptics_result name = epoc::decode_haptics_command(player, query_packet(9, 3, 10), 0);
    EXPECT_EQ(name.status, 0);
    EXPECT_EQ(std::string(name.data.begin(), name.data.end()), "Ulmaro vibrator");
}

TEST(haptics_player, output_over_time) {
    epoc::haptics_player player;
    epoc::decode_haptics_command(player, open_packet(), 0);
    epoc::decode_haptics_command(player, set_int_property(3, 5000), 0);
    ASSERT_EQ(answer_of(epoc::decode_haptics_command(player, play_packet({.duration = 1000}), 100)), 1u);
    EXPECT_EQ(player.effects.at(1).magnitude, 5000u);
    EXPECT_EQ(player.current_output(500), (epoc::haptics_output{600, 50}));

    // Paused at 500 and resumed at 2000, the effect still has 600 to go.
    epoc::decode_haptics_command(player, effect_packet(25, 1), 500);
    EXPECT_EQ(player.current_output(1500), epoc::haptics_output{});
    epoc::decode_haptics_command(player, effect_packet(26, 1), 2000);
    EXPECT_EQ(player.current_output(2000), (epoc::haptics_output{600, 50}));
    EXPECT_EQ(player.current_output(2599), (epoc::haptics_output{1, 50}));
    EXPECT_EQ(player.current_output(2600), epoc::haptics_output{});
    EXPECT_EQ(player.effects.at(1).state, epoc::haptics_effect_stopped);

    // Without pausing, the effect ends at its start plus its duration.
    epoc::haptics_player plain;
    epoc::decode_haptics_command(plain, open_packet(), 0);
    epoc::decode_haptics_command(plain, play_packet({.duration = 1000}), 100);
    plain.expire_effects(1099);
    EXPECT_EQ(plain.effects.at(1).state, epoc::haptics_effect_playing);
    plain.expire_effects(1100);
    EXPECT_EQ(plain.effects.at(1).state, epoc::haptics_effect_stopped);

    // Endless effects never expire; a modify folds the run so far into the elapsed time.
    epoc::decode_haptics_command(plain, play_packet({.duration = 0x7FFFFFFF, .magnitude = 2500}), 0);
    EXPECT_EQ(plain.current_output(1u << 31), (epoc::haptics_output{0x7FFFFFFF, 25}));
    epoc::decode_haptics_command(plain, play_packet({.duration = 1000}), 0);
    epoc::decode_haptics_command(plain, modify_packet(3, {.duration = 500, .magnitude = 10000}), 300);
    EXPECT_EQ(plain.current_output(400), (epoc::haptics_output{100, 100}));
}
