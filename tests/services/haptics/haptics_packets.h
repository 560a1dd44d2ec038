#pragma once

// Haptics command packets as a client library lays them out, for the player and server tests.

#include <cstdint>
#include <cstring>
#include <vector>

namespace ulmaro::test {

using haptics_packet = std::vector<std::uint8_t>;

inline void append_u16(haptics_packet &p, std::uint16_t v) {
    p.push_back(static_cast<std::uint8_t>(v));
    p.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append_u32(haptics_packet &p, std::uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline haptics_packet open_packet(std::uint32_t device = 1) {
    haptics_packet p;
    append_u16(p, 18);
    append_u32(p, device);
    return p;
}

// Type 7 stop, 25 pause, 26 resume, 27 state.
inline haptics_packet effect_packet(std::uint16_t type, std::int32_t handle, std::uint32_t device = 1) {
    haptics_packet p;
    append_u16(p, type);
    append_u32(p, static_cast<std::uint32_t>(handle));
    append_u32(p, device);
    return p;
}

inline haptics_packet device_packet(std::uint16_t type, std::uint32_t device = 1) {
    haptics_packet p;
    append_u16(p, type);
    append_u32(p, device);
    return p;
}

struct effect_params {
    std::int32_t duration = 1000;
    std::uint32_t magnitude = 10000;
    std::uint8_t kind = 0;
    std::int32_t period = 0;
    std::int32_t attack_time = 0;
    std::uint32_t attack_level = 0;
    std::int32_t fade_time = 0;
    std::uint32_t fade_level = 0;
};

inline void append_params(haptics_packet &p, const effect_params &e) {
    append_u32(p, static_cast<std::uint32_t>(e.duration));
    append_u32(p, e.magnitude);
    p.push_back(e.kind);
    append_u32(p, static_cast<std::uint32_t>(e.period));
    append_u32(p, static_cast<std::uint32_t>(e.attack_time));
    append_u32(p, e.attack_level);
    append_u32(p, static_cast<std::uint32_t>(e.fade_time));
    append_u32(p, e.fade_level);
}

// Type 28 or, with kind 1 and a period, 29.
inline haptics_packet play_packet(const effect_params &e, std::uint16_t type = 28) {
    haptics_packet p;
    append_u16(p, type);
    append_u32(p, 1);
    append_params(p, e);
    return p;
}

inline haptics_packet modify_packet(std::int32_t handle, const effect_params &e, std::uint16_t type = 30) {
    haptics_packet p;
    append_u16(p, type);
    append_u32(p, 1);
    append_u32(p, static_cast<std::uint32_t>(handle));
    append_params(p, e);
    return p;
}

inline haptics_packet set_int_property(std::int32_t property, std::int32_t value) {
    haptics_packet p;
    append_u16(p, 16);
    append_u32(p, 1);
    append_u32(p, static_cast<std::uint32_t>(property));
    p.push_back(1);
    p.push_back(4);
    append_u32(p, static_cast<std::uint32_t>(value));
    return p;
}

inline haptics_packet set_bool_property(std::int32_t property, bool value) {
    haptics_packet p;
    append_u16(p, 16);
    append_u32(p, 1);
    append_u32(p, static_cast<std::uint32_t>(property));
    p.push_back(2);
    p.push_back(1);
    p.push_back(value ? 1 : 0);
    return p;
}

// Type 17 (property) or 9 (capability): kind byte, device, id.
inline haptics_packet query_packet(std::uint16_t type, std::uint8_t kind, std::int32_t id, std::uint32_t device = 1) {
    haptics_packet p;
    append_u16(p, type);
    p.push_back(kind);
    append_u32(p, device);
    append_u32(p, static_cast<std::uint32_t>(id));
    return p;
}

} // namespace ulmaro::test
