#pragma once

// The published state of the application UI framework: a 112-byte record in the binary
// property (0x10207218, 0x10000000) that guest UI code reads. Its power level and power flag
// follow the hardware resource server's power properties (0x10205041, keys 1 and 3) when those
// exist at creation; the window server flag that the OOM app UI server sets is copied into the
// window server.

#include <array>
#include <cstdint>

namespace ulmaro {
class kernel_system;
class window_server;
} // namespace ulmaro

namespace ulmaro::service {

class property;

inline constexpr std::uint32_t akncap_state_category = 0x10207218;
inline constexpr std::uint32_t akncap_state_key = 0x10000000;
inline constexpr std::uint32_t power_property_category = 0x10205041;
inline constexpr std::uint32_t power_level_key = 1;
inline constexpr std::uint32_t power_flag_key = 3;
inline constexpr std::uint32_t akncap_state_size = 112;

class akncap_state_publisher {
public:
    // Creates and publishes the property; the record starts from the power properties' values.
    explicit akncap_state_publisher(kernel_system &kern);
    // Leaves the power properties' callbacks, which would otherwise reach a destroyed publisher.
    ~akncap_state_publisher();
    akncap_state_publisher(const akncap_state_publisher &) = delete;
    akncap_state_publisher &operator=(const akncap_state_publisher &) = delete;

    void reset_record();
    void publish();
    // Levels run from 0 to 7; others are refused and publish nothing.
    bool set_power_level(std::int32_t level);
    void set_power_flag(bool on);
    bool set_second_level(std::int32_t level);
    void set_offset20_value(std::int32_t value);
    std::int32_t get_power_level() const { return word(offset_power_level); }
    bool get_power_flag() const { return word(offset_power_flag) != 0; }
    std::int32_t get_second_level() const { return word(offset_second_level); }

    // The window server of the kernel's OS version, by name; none when it does not exist.
    void attach_window_server(kernel_system &kern);
    // Bit 0 of the flags, copied into the window server's flag; nothing is published.
    void set_wserv_flag(bool on);
    bool get_wserv_flag() const { return (flags & 1) != 0; }

    property *get_property() const { return published; }
    const std::array<std::uint8_t, akncap_state_size> &record() const { return bytes; }

private:
    static constexpr std::size_t offset_power_level = 4;
    static constexpr std::size_t offset_power_flag = 8;
    static constexpr std::size_t offset_second_level = 16;
    static constexpr std::size_t offset_value20 = 20;

    void create_property(kernel_system &kern);
    std::int32_t word(std::size_t offset) const;
    void set_word(std::size_t offset, std::int32_t value);

    // Kernel-owned.
    property *published = nullptr;
    std::array<std::uint8_t, akncap_state_size> bytes{};
    window_server *wserv = nullptr;
    std::uint32_t flags = 0;
    // The power properties whose callbacks point here.
    property *power_level_property = nullptr;
    property *power_flag_property = nullptr;
};

} // namespace ulmaro::service
