#pragma once

// Every user setting of the system, read from and written to config.yml in the base
// directory. Readers use the members directly.

#include "common/path.h"
#include "config/host_address.h"
#include "config/keybind.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro::config {

enum screen_buffer_sync_mode : std::int32_t {
    screen_buffer_sync_preferred = 0,
    screen_buffer_sync_off = 1,
    screen_buffer_sync_on = 2,
};

enum midi_backend_kind : std::int32_t {
    midi_backend_tsf = 0,
    midi_backend_minibae = 1,
};

// The one limit of the host memory graphics may hold: everything the guest makes through EGL,
// OpenGL ES and OpenVG (the images, buffers, programs and texts of every share group, the objects
// and pixels of every OpenVG context, the bitmaps of every surface, and the host copies of guest
// data that command lists carry until the driver has run them) draws on it, and the graphics
// driver keeps what it holds for everyone (the window server's bitmaps too) within it. A game of
// these phones holds a few tens of MiB of textures and surfaces; twice that leaves room for its
// uploads in flight and for surfaces drawn at a larger scale. Past it a creation or a copy is
// GL_OUT_OF_MEMORY, VG_OUT_OF_MEMORY_ERROR or EGL_BAD_ALLOC, with nothing made.
inline constexpr std::uint64_t default_graphics_memory_bytes = 128ull << 20;

std::int32_t string_to_screen_buffer_sync(std::string text);
// Null for a value without a name.
const char *screen_buffer_sync_to_string(std::int32_t value);
std::int32_t string_to_midi_backend(std::string text);
const char *midi_backend_to_string(std::int32_t value);

// One Bluetooth-over-network friend; the address is kept as written.
struct friend_entry {
    std::string address;
    std::uint32_t port = 0;

    friend bool operator==(const friend_entry &, const friend_entry &) = default;
};

inline constexpr const char *config_file_name = "config.yml";
inline constexpr const char *default_log_filter =
    "*:trace Emulated.Stdout:off Service.EFsrv:warn Service.Cenrep:off Kernel:Warn Service.Track:error";
inline constexpr const char *default_hsb_bank_path = "resources/defaultbank.hsb";
inline constexpr const char *default_sf2_bank_path = "resources/defaultbank.sf2";
inline constexpr std::uint32_t default_friend_port = 35689;

class state {
public:
    state() = default;

    // Loads config.yml from the base directory. A missing file changes nothing; a file that
    // does not parse is left as it is (and logged), the members keep their values, and the
    // next save moves it aside to config.yml.bad before writing a new one.
    void deserialize(bool with_bindings);
    // Writes config.yml (owner-only when it holds a Bluetooth-over-network password) and,
    // with the flag, the key bindings to their profile.
    void serialize(bool with_bindings);

    std::optional<host_address> find_host(const std::string &name) const;

    // Where the current key-binding profile lives; empty when its name would leave the
    // bindings folder.
    std::optional<common::host_path> keybind_profile_path() const;

    // mmc_size_mb in bytes; 0 for the default.
    std::uint64_t memory_card_bytes() const { return mmc_size_mb > 0 ? std::uint64_t(mmc_size_mb) << 20 : 0; }

    // graphics_memory_budget_mb in bytes: the default for 0 or less.
    std::uint64_t graphics_memory_bytes() const {
        return graphics_memory_budget_mb > 0 ? std::uint64_t(graphics_memory_budget_mb) << 20
                                             : default_graphics_memory_bytes;
    }

    common::host_path bkg_path;
    common::host_path font;
    bool log_read = false;
    bool log_write = false;
    bool log_svc = false;
    bool log_ipc = false;
    bool log_passed = false;
    bool log_exports = false;
    std::string cpu = "dynarmic";
    bool ios_use_jit = false;
    std::string ios_performance_mode = "balanced";
    std::int32_t device = 0;
    std::int32_t language = -1;
    std::int32_t emulator_language = -1;
    std::int32_t audio_master_volume = 100;
    bool enable_gdb_stub = false;
    std::int32_t gdb_port = 24689;
    // The local address the GDB stub listens on; loopback keeps other machines from the guest.
    std::string gdb_address = "127.0.0.1";
    std::int32_t internet_bluetooth_port = 35689;
    common::host_path data_storage = "data";
    bool enable_srv_rights = true;
    bool enable_srv_sa = true;
    bool enable_srv_drm = true;
    bool fbs_enable_compression_queue = false;
    bool enable_btrace = false;
    bool stop_warn_touchscreen_disabled = false;
    bool dump_imb_range_code = false;
    bool hide_mouse_in_screen_space = false;
    bool enable_nearest_neighbor_filter = true;
    // The host memory graphics may hold, in MiB (see default_graphics_memory_bytes); 0 or less is
    // the default.
    std::int32_t graphics_memory_budget_mb = static_cast<std::int32_t>(default_graphics_memory_bytes >> 20);
    bool integer_scaling = true;
    bool cpu_load_save = true;
    bool mime_detection = true;
    // While set, the emulator loop runs one guest instruction per slice; never stored.
    bool stepping = false;
    // Empty until a load gives it "mid" or the file's value.
    std::string rtos_level;
    bool ui_new_style = true;
    bool svg_icon_cache_reset = false;
    bool report_mmfdev_underflow = false;
    bool disable_display_content_scale = false;
    bool enable_hw_gles1 = true;
    bool hide_system_apps = true;
    // The most threads a guest process may have at once; creating more fails with no memory.
    std::uint32_t max_threads_per_process = 2048;
    std::vector<keybind> keybinds;
    std::string imei = "224238530555064";
    std::string mmc_id = "00000000-00000000-00000000-00000000";
    // What the memory card (drive E) holds, in MiB; 0 or less is the largest card the phones take.
    std::int32_t mmc_size_mb = 0;
    std::string current_keybind_profile = "default";
    std::string screen_buffer_sync = "preferred";
    std::string device_display_name = "Ulmaro";
    std::string midi_backend = "tsf";
    common::host_path hsb_bank_path = default_hsb_bank_path;
    common::host_path sf2_bank_path = default_sf2_bank_path;
    std::string log_filter = default_log_filter;
    std::string bt_central_server_url = "btnet.ulmaro.example";
    std::map<std::string, std::string> hosts;
    common::host_path background_image;
    std::int32_t screen_buffer_sync_option = screen_buffer_sync_preferred;
    std::int32_t midi_backend_option = midi_backend_tsf;
    std::vector<friend_entry> friends;
    std::uint32_t btnet_port_offset = 15000;
    bool enable_upnp = true;
    // "btnet-password": the netplay room name. Only devices with the same room find each
    // other; LAN discovery multicasts a plain SHA-256 of it, which anyone on the network can
    // test guesses against, so it must not be a password used anywhere else.
    std::string btnet_password;
    std::uint32_t btnet_discovery_mode = 0;
    bool extensive_logging = false;
    std::int32_t background_image_opacity = 255;
    bool background_image_keep_aspect = false;
    std::int32_t screen_scale_ratio = 100;
    // The memory-card id in use; a save fills it from mmc_id while it is empty. Never stored.
    std::string current_mmc_id;

private:
    // config.yml did not parse at the last load; it must be moved aside before it is rewritten.
    bool unparsed_file_kept = false;
};

// The data folder the configuration names, resolved against the base directory and, when that
// leaves it relative, against the working directory.
common::host_path data_folder_of(const state &conf);

} // namespace ulmaro::config
