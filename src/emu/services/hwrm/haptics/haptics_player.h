#pragma once

// The virtual haptics device of one client and the interpreter of the command packets clients
// send to it. The interpreter is a pure function of (player state, packet, time in milliseconds):
// it touches no server, driver or guest memory, so the server runs it on a copy and keeps the copy
// only when the command succeeded.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace ulmaro::epoc {

inline constexpr std::uint32_t haptics_endless = 0x7FFFFFFF;
inline constexpr std::int32_t haptics_no_handle_left = 0x7FFFFFFF;
inline constexpr std::int32_t haptics_max_strength = 10000;

// Packet types the server treats apart.
inline constexpr std::uint16_t haptics_cmd_get_capability = 9;
inline constexpr std::uint16_t haptics_cmd_get_property = 17;
inline constexpr std::uint16_t haptics_cmd_open_device = 18;
inline constexpr std::uint16_t haptics_cmd_get_effect_state = 27;
inline constexpr std::uint16_t haptics_cmd_play = 28;
inline constexpr std::uint16_t haptics_cmd_play_periodic = 29;

enum haptics_effect_state : std::int32_t {
    haptics_effect_stopped = 0,
    haptics_effect_playing = 1,
    haptics_effect_paused = 2,
};

struct haptics_effect {
    std::uint32_t duration = 0;   // milliseconds; haptics_endless never ends
    std::uint32_t magnitude = 0;  // 0 to 10000, scaled by the strength when played or modified
    std::uint64_t start = 0;      // when the current run began
    std::uint64_t elapsed_before = 0;  // played before the current run
    std::int32_t state = haptics_effect_stopped;

    std::uint64_t elapsed(std::uint64_t t) const { return t - start + elapsed_before; }
};

// What the vibrator should do now: milliseconds left and intensity 0 to 100; (0, 0) for nothing.
struct haptics_output {
    std::uint32_t remaining = 0;
    std::int32_t intensity = 0;
    bool operator==(const haptics_output &) const = default;
};

struct haptics_player {
    bool device_open = false;
    bool effects_disabled = false;
    std::int32_t priority = 0;
    std::int32_t strength = haptics_max_strength;
    std::int32_t next_handle = 1;
    // At most 16 effects.
    std::map<std::int32_t, haptics_effect> effects;

    // Stops every playing effect that has run its duration by t.
    void expire_effects(std::uint64_t t);
    void stop_playing_effects();
    void stop_all_effects();
    // Back to a closed device with default properties and no effects.
    void reset();
    // Expires effects, then reads the playing effect with the highest handle.
    haptics_output current_output(std::uint64_t t);
};

struct haptics_result {
    std::int32_t status = 0;
    std::vector<std::uint8_t> data;
};

// Status 0 with the value as 4 little-endian bytes.
haptics_result make_haptics_int_result(std::uint32_t value);

// Runs one command packet against the player at time t (milliseconds). A failing command returns
// its status with empty data; the player may then be left half changed, which is why callers
// run it on a copy.
haptics_result decode_haptics_command(haptics_player &player, std::span<const std::uint8_t> packet, std::uint64_t t);

} // namespace ulmaro::epoc
