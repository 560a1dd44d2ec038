#pragma once

// The parameters applications register for their window groups (status pane layout and flags,
// orientation, screen mode). When a group gets the focus, and when new parameters arrive for a
// group that has it, its screen switches to the mode the parameters ask for. The number of the
// hardware state matching the first screen's current mode is published as the integer property
// (0x101F8773, 8); key 9 of that category is reset to 0.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ulmaro {
class kernel_system;
class window_server;
} // namespace ulmaro
namespace ulmaro::epoc {
class screen;
class window_group;
} // namespace ulmaro::epoc

namespace ulmaro::service {

class property;

inline constexpr std::uint32_t ui_property_category = 0x101F8773;
inline constexpr std::uint32_t ui_hardware_state_key = 8;
inline constexpr std::uint32_t ui_key9 = 9;

struct akncap_app_params {
    enum flag_bit : std::uint8_t {
        bit_app_flag0 = 1 << 0,
        bit_set = 1 << 2,
        bit_app_flag1 = 1 << 3,
        bit_orientation_requested = 1 << 4,
        bit_landscape = 1 << 5,
    };

    std::int32_t window_group_id = 0;
    std::uint8_t flags = 0;
    std::int32_t status_pane_layout = 0;
    std::int32_t status_pane_flags = 0;
    // Negative: none requested.
    std::int32_t screen_mode = 0;

    bool has(flag_bit bit) const { return (flags & bit) != 0; }
    void set(flag_bit bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
};

class akncap_app_params_store {
public:
    akncap_app_params_store() = default;
    // Unregisters its screen callbacks, so that the window server never calls a destroyed store.
    ~akncap_app_params_store();
    akncap_app_params_store(const akncap_app_params_store &) = delete;
    akncap_app_params_store &operator=(const akncap_app_params_store &) = delete;

    // Records are kept for every window group that ever set parameters: a client naming new ids
    // without end is refused past this many.
    static constexpr std::size_t max_records = 4096;

    // The record of the id; a new one when asked to add and none exists (none at the limit),
    // else null.
    akncap_app_params *find(std::int32_t window_group_id, bool add);
    // Records the parameters and applies them to every screen's focus group; false, changing
    // nothing, when a new record is past the limit.
    bool set_params(std::int32_t window_group_id, std::uint32_t app_flags, std::int32_t status_pane_layout,
        std::int32_t status_pane_flags, std::int32_t screen_mode);
    // Switches the group's screen to the mode its record asks for; nothing without a record.
    void apply_to_window_group(epoc::window_group *group);
    // Publishes the hardware state of screen 0's current mode; other screens change nothing.
    void update_hardware_state_property(epoc::screen *scr);
    // Defines the two properties, finds the window server and registers the callbacks of every
    // screen it has now; false when a property is missing.
    bool attach(kernel_system &kern);
    // Removes the callbacks; the store stays usable for set_params without a window server.
    void detach();

    const std::vector<akncap_app_params> &records() const { return params; }
    property *get_hardware_state_property() const { return hardware_state_property; }

private:
    static property *define_ui_property(kernel_system &kern, std::uint32_t key);

    std::vector<akncap_app_params> params;
    // Each record's position in params, by window group id.
    std::unordered_map<std::int32_t, std::size_t> params_index;
    // Screen and callback id, per screen.
    std::vector<std::pair<epoc::screen *, std::uint32_t>> focus_callbacks;
    std::vector<std::pair<epoc::screen *, std::uint32_t>> mode_callbacks;
    // Kernel-owned.
    property *key9_property = nullptr;
    property *hardware_state_property = nullptr;
    window_server *wserv = nullptr;
};

} // namespace ulmaro::service
