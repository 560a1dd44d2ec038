/*
 * Runs one haptics command packet against a player and works out what the vibrator should play at
 * a given moment. decode_haptics_command checks the minimum length and the device handle, stops
 * effects that have run out and passes the packet on by type; the handlers then check exact
 * lengths and change the player directly. Effects live in a map keyed by handle, and starting or
 * resuming one stops the one that was playing, so at most one plays at a time. Nothing here runs
 * on a timer: an effect's end is noticed when expire_effects is next called.
 */
#include "services/hwrm/haptics/haptics_player.h"
#include "kernel/error_codes.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace ulmaro::epoc {

namespace {

constexpr std::uint16_t cmd_stop_effect = 7;
constexpr std::uint16_t cmd_stop_all = 8;
constexpr std::uint16_t cmd_set_property = 16;
constexpr std::uint16_t cmd_close_device = 19;
constexpr std::uint16_t cmd_pause_effect = 25;
constexpr std::uint16_t cmd_resume_effect = 26;
constexpr std::uint16_t cmd_modify = 30;
constexpr std::uint16_t cmd_modify_periodic = 31;

// The handle that open_device returns and later commands must carry, except capability queries,
// which carry a device number (1 or 2) instead.
constexpr std::int32_t device_handle = 1;
constexpr std::string_view device_name = "Ulmaro vibrator";

// Copies the bytes because fields sit at unaligned offsets such as 3 or 7. It does not check the
// length: the caller must already know that offset + sizeof(T) bytes exist.
template <typename T>
T read_at(std::span<const std::uint8_t> packet, std::size_t offset) {
    T value{};
    std::memcpy(&value, packet.data() + offset, sizeof(T));
    return value;
}

haptics_result fail(std::int32_t status) {
    return {status, {}};
}

// These packets put the effect handle at offset 2 and the device handle after it, at 6.
bool is_effect_command(std::uint16_t type) {
    return type == cmd_stop_effect || type == cmd_pause_effect || type == cmd_resume_effect ||
        type == haptics_cmd_get_effect_state;
}

struct effect_parameters {
    std::int32_t duration;
    std::uint32_t magnitude;
};

// The 29 parameter bytes at the base offset, checked; none when a rule is broken.
std::optional<effect_parameters> read_parameters(std::span<const std::uint8_t> packet, std::size_t base,
    bool periodic) {
    // The callers guarantee the 29 bytes by testing the exact packet size first: 6 + 29 = 35 in
    // play, 10 + 29 = 39 in modify.
    const auto duration = read_at<std::int32_t>(packet, base);
    const auto magnitude = read_at<std::uint32_t>(packet, base + 4);
    const std::uint8_t kind = packet[base + 8];
    const auto period = read_at<std::int32_t>(packet, base + 9);
    const auto attack_time = read_at<std::int32_t>(packet, base + 13);
    const auto attack_level = read_at<std::uint32_t>(packet, base + 17);
    const auto fade_time = read_at<std::int32_t>(packet, base + 21);
    const auto fade_level = read_at<std::uint32_t>(packet, base + 25);
    const std::uint32_t max_level = haptics_max_strength;
    // The kind byte must agree with the command, 1 for periodic and 0 otherwise, and the period
    // counts only for periodic effects. Refusing negative durations keeps the later cast to
    // unsigned exact.
    if (duration < 0 || magnitude > max_level || kind != (periodic ? 1 : 0) || (periodic && period <= 0) ||
        attack_time < 0 || attack_level > max_level || fade_time < 0 || fade_level > max_level) {
        return std::nullopt;
    }
    return effect_parameters{duration, magnitude};
}

// Multiplies before dividing to keep precision: 8000 at strength 5000 gives 8000 * 5000 / 10000 =
// 4000.
std::uint32_t scaled_magnitude(std::uint32_t magnitude, std::int32_t strength) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(magnitude) * strength / haptics_max_strength);
}

// Handles are issued upwards from 1, so this tells an effect that was erased from one that never
// existed. With next_handle at 4, handles 1 to 3 were issued; 0 and 4 were not.
bool was_issued(const haptics_player &player, std::int32_t handle) {
    return handle > 0 && handle < player.next_handle;
}

haptics_result open_device(haptics_player &player, std::span<const std::uint8_t> packet) {
    const auto device = read_at<std::uint32_t>(packet, 2);
    if (packet.size() != 6 || (device != 1 && device != 2)) {
        return fail(error_not_supported);
    }
    if (player.device_open) {
        return fail(error_already_exists);
    }
    player.device_open = true;
    return make_haptics_int_result(device_handle);
}

// Runs before the common handle check, so it tests for an open device itself.
haptics_result get_capability(haptics_player &player, std::span<const std::uint8_t> packet, std::uint64_t t) {
    const auto device = read_at<std::uint32_t>(packet, 3);
    if ((device != 1 && device != 2) || !player.device_open) {
        return fail(error_bad_handle);
    }
    player.expire_effects(t);
    if (packet.size() != 11) {
        return fail(error_argument);
    }
    // The kind selects the form of the reply: 1 a 4-byte integer, 3 the name as text without a
    // terminating zero.
    const std::uint8_t kind = packet[2];
    const auto id = read_at<std::int32_t>(packet, 7);
    if (kind == 1) {
        switch (id) {
        case 0:
            return make_haptics_int_result(2);
        case 2:
        case 4:
        case 5:
        case 6:
            return make_haptics_int_result(1);
        case 3:
            return make_haptics_int_result(0);
        case 7:
        case 8:
        case 11:
            return make_haptics_int_result(haptics_endless);
        case 9:
            return make_haptics_int_result(3);
        default:
            return fail(error_not_supported);
        }
    }
    if (kind == 3 && id == 10) {
        return {0, std::vector<std::uint8_t>(device_name.begin(), device_name.end())};
    }
    return fail(error_not_supported);
}

haptics_result effect_command(haptics_player &player, std::uint16_t type, std::span<const std::uint8_t> packet,
    std::uint64_t t) {
    if (packet.size() != 10) {
        return fail(error_argument);
    }
    const auto handle = read_at<std::int32_t>(packet, 2);
    const auto found = player.effects.find(handle);
    // play erases stopped effects, so an issued handle may have no entry. It counts as stopped: a
    // state query says so, and stop, pause and resume succeed without effect.
    if (found == player.effects.end()) {
        if (!was_issued(player, handle)) {
            return fail(error_bad_handle);
        }
        return type == haptics_cmd_get_effect_state ? make_haptics_int_result(haptics_effect_stopped) : haptics_result{};
    }
    haptics_effect &effect = found->second;
    switch (type) {
    case haptics_cmd_get_effect_state:
        return make_haptics_int_result(static_cast<std::uint32_t>(effect.state));
    case cmd_stop_effect:
        effect.state = haptics_effect_stopped;
        break;
    case cmd_pause_effect:
        if (effect.state == haptics_effect_playing) {
            effect.state = haptics_effect_paused;
            // Banks the current run: started at 1000 and paused at 1400 adds 400. Resuming sets a
            // new start, so the pause itself is not counted.
            effect.elapsed_before += t - effect.start;
        }
        break;
    default:  // resume
        if (effect.state == haptics_effect_paused && !player.effects_disabled) {
            // This effect is still paused here, so the call stops only another one that is
            // playing.
            player.stop_playing_effects();
            effect.start = t;
            effect.state = haptics_effect_playing;
        }
        break;
    }
    return {};
}

haptics_result set_property(haptics_player &player, std::span<const std::uint8_t> packet) {
    // The kind and size bytes at offsets 10 and 11 must exist before they are read.
    if (packet.size() <= 11) {
        return fail(error_argument);
    }
    const auto property = read_at<std::int32_t>(packet, 6);
    const std::uint8_t kind = packet[10];
    const std::uint8_t size = packet[11];
    if (kind == 1) {
        if (packet.size() != 16 || size != 4) {
            return fail(error_argument);
        }
        const auto value = read_at<std::int32_t>(packet, 12);
        // The unsigned cast also refuses negative strengths: -1 becomes 4294967295, above 10000. A
        // new strength reaches an existing effect only when it is modified, since stored
        // magnitudes are already scaled.
        if (property == 1 && value >= 0 && value <= 15) {
            player.priority = value;
        } else if (property == 3 && static_cast<std::uint32_t>(value) <= haptics_max_strength) {
            player.strength = value;
        } else {
            return fail(error_argument);
        }
        return {};
    }
    if (kind == 2) {
        if (packet.size() != 13 || size != 1) {
            return fail(error_argument);
        }
        if (property != 2) {
            return fail(error_not_supported);
        }
        // Disabling stops paused effects too, so enabling again brings nothing back.
        player.effects_disabled = packet[12] != 0;
        if (player.effects_disabled) {
            player.stop_all_effects();
        }
        return {};
    }
    return fail(error_not_supported);
}

// Accepts the same pairs of kind and property as set_property, but here the kind comes before the
// device handle.
haptics_result get_property(const haptics_player &player, std::span<const std::uint8_t> packet) {
    if (packet.size() != 11) {
        return fail(error_argument);
    }
    const std::uint8_t kind = packet[2];
    const auto property = read_at<std::int32_t>(packet, 7);
    if (kind == 2 && property == 2) {
        return make_haptics_int_result(player.effects_disabled ? 1 : 0);
    }
    if (kind == 1 && property == 1) {
        return make_haptics_int_result(static_cast<std::uint32_t>(player.priority));
    }
    if (kind == 1 && property == 3) {
        return make_haptics_int_result(static_cast<std::uint32_t>(player.strength));
    }
    return fail(error_not_supported);
}

// Checks the parameters before it changes anything, then issues a new handle and makes its effect
// the playing one.
haptics_result play(haptics_player &player, std::uint16_t type, std::span<const std::uint8_t> packet,
    std::uint64_t t) {
    if (packet.size() != 35) {
        return fail(error_argument);
    }
    const std::optional<effect_parameters> params = read_parameters(packet, 6, type == haptics_cmd_play_periodic);
    if (!params) {
        return fail(error_argument);
    }
    // Makes room first, so only playing and paused effects count. Up to 15 may remain, which makes
    // 16 with the new one.
    std::erase_if(player.effects, [](const auto &entry) { return entry.second.state == haptics_effect_stopped; });
    if (player.effects.size() > 15 || player.next_handle == haptics_no_handle_left) {
        return fail(error_overflow);
    }
    // The check above keeps this increment from overflowing the signed handle.
    const std::int32_t handle = player.next_handle++;
    player.stop_playing_effects();
    haptics_effect &effect = player.effects[handle];
    effect.duration = static_cast<std::uint32_t>(params->duration);
    effect.magnitude = scaled_magnitude(params->magnitude, player.strength);
    effect.start = t;
    effect.elapsed_before = 0;
    // With effects disabled the client still gets a valid handle, for an effect that is stopped
    // from the start.
    effect.state = player.effects_disabled ? haptics_effect_stopped : haptics_effect_playing;
    // Ends an effect of duration 0 at once, as 0 elapsed already reaches it.
    player.expire_effects(t);
    return make_haptics_int_result(static_cast<std::uint32_t>(handle));
}

// Keeps the effect's handle, state and time played while replacing its duration and magnitude. An
// issued handle whose effect is gone succeeds and changes nothing.
haptics_result modify(haptics_player &player, std::uint16_t type, std::span<const std::uint8_t> packet,
    std::uint64_t t) {
    if (packet.size() != 39) {
        return fail(error_argument);
    }
    const std::optional<effect_parameters> params = read_parameters(packet, 10, type == cmd_modify_periodic);
    if (!params) {
        return fail(error_argument);
    }
    const auto handle = read_at<std::int32_t>(packet, 6);
    const auto found = player.effects.find(handle);
    if (found == player.effects.end()) {
        return was_issued(player, handle) ? haptics_result{} : fail(error_bad_handle);
    }
    haptics_effect &effect = found->second;
    // Restarts the run at t with the time so far banked, which leaves elapsed(t) as it was.
    if (effect.state == haptics_effect_playing) {
        effect.elapsed_before += t - effect.start;
        effect.start = t;
    }
    effect.duration = static_cast<std::uint32_t>(params->duration);
    effect.magnitude = scaled_magnitude(params->magnitude, player.strength);
    // The new duration includes the time already played: after 600 ms, a change to 500 stops the
    // effect now, and a change to 1000 leaves 400.
    player.expire_effects(t);
    return {};
}

} // namespace

// Paused effects are passed over, because elapsed would count the pause as playing time. Reaching
// the duration exactly counts as finished.
void haptics_player::expire_effects(std::uint64_t t) {
    for (auto &[handle, effect] : effects) {
        if (effect.state == haptics_effect_playing && effect.duration != haptics_endless &&
            effect.elapsed(t) >= effect.duration) {
            effect.state = haptics_effect_stopped;
        }
    }
}

// Leaves paused effects alone, so they can be resumed after another one has played.
void haptics_player::stop_playing_effects() {
    for (auto &[handle, effect] : effects) {
        if (effect.state == haptics_effect_playing) {
            effect.state = haptics_effect_stopped;
        }
    }
}

// Paused effects stop as well; the entries stay in the map until the next play erases them.
void haptics_player::stop_all_effects() {
    for (auto &[handle, effect] : effects) {
        effect.state = haptics_effect_stopped;
    }
}

// Handle numbering also restarts at 1, so handles from before the reset are unknown until issued
// again.
void haptics_player::reset() {
    *this = haptics_player{};
}

haptics_output haptics_player::current_output(std::uint64_t t) {
    expire_effects(t);
    if (effects_disabled) {
        return {};
    }
    for (auto it = effects.rbegin(); it != effects.rend(); ++it) {
        const haptics_effect &effect = it->second;
        if (effect.state != haptics_effect_playing) {
            continue;
        }
        // Effects that reached their duration were stopped above, so the subtraction cannot wrap
        // and leaves at least 1 ms.
        const std::uint32_t remaining = effect.duration == haptics_endless
            ? haptics_endless
            : static_cast<std::uint32_t>(effect.duration - effect.elapsed(t));
        // Turns 0 to 10000 into 0 to 100, rounding down: 4000 gives 40, and 99 gives 0.
        return {remaining, static_cast<std::int32_t>(effect.magnitude / 100)};
    }
    return {};
}

haptics_result make_haptics_int_result(std::uint32_t value) {
    haptics_result result;
    result.data.resize(4);
    std::memcpy(result.data.data(), &value, 4);
    return result;
}

haptics_result decode_haptics_command(haptics_player &player, std::span<const std::uint8_t> packet,
    std::uint64_t t) {
    if (packet.size() < 2) {
        return fail(error_argument);
    }
    const auto type = read_at<std::uint16_t>(packet, 0);
    // The minimum reaches just to the end of the device handle, so the read below stays in range:
    // 2 + 4 = 6, 6 + 4 = 10 or 3 + 4 = 7.
    std::size_t minimum = 6;
    std::size_t device_offset = 2;
    if (is_effect_command(type)) {
        minimum = 10;
        device_offset = 6;
    } else if (type == haptics_cmd_get_capability || type == haptics_cmd_get_property) {
        minimum = 7;
        device_offset = 3;
    }
    if (packet.size() < minimum) {
        return fail(error_argument);
    }
    // Opening comes before the handle check because the client has no handle yet.
    if (type == haptics_cmd_open_device) {
        return open_device(player, packet);
    }
    if (type == haptics_cmd_get_capability) {
        return get_capability(player, packet, t);
    }
    if (read_at<std::int32_t>(packet, device_offset) != device_handle || !player.device_open) {
        return fail(error_bad_handle);
    }
    // Brings the states up to t first, so that pausing or querying an effect that has just run out
    // finds it stopped.
    player.expire_effects(t);
    if (is_effect_command(type)) {
        return effect_command(player, type, packet, t);
    }
    switch (type) {
    case cmd_stop_all:
        if (packet.size() != 6) {
            return fail(error_argument);
        }
        player.stop_all_effects();
        return {};
    case cmd_close_device:
        if (packet.size() != 6) {
            return fail(error_argument);
        }
        player.reset();
        return {};
    case cmd_set_property:
        return set_property(player, packet);
    case haptics_cmd_get_property:
        return get_property(player, packet);
    case haptics_cmd_play:
    case haptics_cmd_play_periodic:
        return play(player, type, packet, t);
    case cmd_modify:
    case cmd_modify_periodic:
        return modify(player, type, packet, t);
    default:
        return fail(error_not_supported);
    }
}

} // namespace ulmaro::epoc
