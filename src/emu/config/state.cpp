#include "config/state.h"

#include "common/checked_join.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/strings.h"
#include "config/yaml_fields.h"
#include "config/yaml_file.h"

#include <algorithm>
#include <variant>

#include <yaml-cpp/yaml.h>

namespace ulmaro::config {

namespace {

template <typename T> struct key_field {
    const char *key;
    T state::*member;
};

using field = std::variant<key_field<bool>, key_field<std::int32_t>, key_field<std::uint32_t>,
                           key_field<std::string>, key_field<common::host_path>, key_field<string_map>>;

// The keys of config.yml in the order they are written and read.
const std::vector<field> &config_keys() {
    static const std::vector<field> keys = {
        key_field<common::host_path>{"bkg-path", &state::bkg_path},
        key_field<common::host_path>{"font", &state::font},
        key_field<bool>{"log-read", &state::log_read},
        key_field<bool>{"log-write", &state::log_write},
        key_field<bool>{"log-ipc", &state::log_ipc},
        key_field<bool>{"log-svc", &state::log_svc},
        key_field<bool>{"log-passed", &state::log_passed},
        key_field<bool>{"log-exports", &state::log_exports},
        key_field<std::string>{"cpu", &state::cpu},
        key_field<std::int32_t>{"device", &state::device},
        key_field<std::int32_t>{"language", &state::language},
        key_field<std::int32_t>{"emulator-language", &state::emulator_language},
        key_field<bool>{"enable-gdb-stub", &state::enable_gdb_stub},
        key_field<common::host_path>{"data-storage", &state::data_storage},
        key_field<std::int32_t>{"gdb-port", &state::gdb_port},
        key_field<std::string>{"gdb-address", &state::gdb_address},
        key_field<std::int32_t>{"internet-bluetooth-port", &state::internet_bluetooth_port},
        key_field<bool>{"enable-srv-rights", &state::enable_srv_rights},
        key_field<bool>{"enable-srv-sa", &state::enable_srv_sa},
        key_field<bool>{"enable-srv-drm", &state::enable_srv_drm},
        key_field<bool>{"fbs-enable-compression-queue", &state::fbs_enable_compression_queue},
        key_field<bool>{"enable-btrace", &state::enable_btrace},
        key_field<bool>{"stop-warn-touchscreen-disabled", &state::stop_warn_touchscreen_disabled},
        key_field<bool>{"dump-imb-range-code", &state::dump_imb_range_code},
        key_field<bool>{"hide-mouse-in-screen-space", &state::hide_mouse_in_screen_space},
        key_field<bool>{"enable-nearest-neighbor-filter", &state::enable_nearest_neighbor_filter},
        key_field<std::int32_t>{"graphics-memory-budget-mb", &state::graphics_memory_budget_mb},
        key_field<bool>{"integer-scaling", &state::integer_scaling},
        key_field<bool>{"cpu-load-save", &state::cpu_load_save},
        key_field<bool>{"mime-detection", &state::mime_detection},
        key_field<std::string>{"rtos-level", &state::rtos_level},
        key_field<bool>{"ui-new-style", &state::ui_new_style},
        key_field<bool>{"svg-icon-cache-reset", &state::svg_icon_cache_reset},
        key_field<std::string>{"imei", &state::imei},
        key_field<std::string>{"mmc-id", &state::mmc_id},
        key_field<std::int32_t>{"mmc-size-mb", &state::mmc_size_mb},
        key_field<std::int32_t>{"audio-master-volume", &state::audio_master_volume},
        key_field<std::string>{"current-keybind-profile", &state::current_keybind_profile},
        key_field<std::string>{"screen-buffer-sync", &state::screen_buffer_sync},
        key_field<bool>{"report-mmfdev-underflow", &state::report_mmfdev_underflow},
        key_field<bool>{"disable-display-content-scale", &state::disable_display_content_scale},
        key_field<std::string>{"device-display-name", &state::device_display_name},
        key_field<std::string>{"midi-backend", &state::midi_backend},
        key_field<common::host_path>{"hsb-bank-path", &state::hsb_bank_path},
        key_field<common::host_path>{"sf2-bank-path", &state::sf2_bank_path},
        key_field<std::string>{"bt-central-server-url", &state::bt_central_server_url},
        key_field<string_map>{"hosts", &state::hosts},
        key_field<common::host_path>{"background-image", &state::background_image},
        key_field<std::int32_t>{"background-image-opacity", &state::background_image_opacity},
        key_field<bool>{"background-image-keep-aspect", &state::background_image_keep_aspect},
        key_field<std::int32_t>{"screen-scale-ratio", &state::screen_scale_ratio},
        key_field<bool>{"enable-hw-gles1", &state::enable_hw_gles1},
        key_field<std::string>{"log-filter", &state::log_filter},
        key_field<bool>{"hide-system-apps", &state::hide_system_apps},
        key_field<std::uint32_t>{"max-threads-per-process", &state::max_threads_per_process},
        key_field<std::uint32_t>{"btnet-port-offset", &state::btnet_port_offset},
        key_field<std::string>{"btnet-password", &state::btnet_password},
        key_field<std::uint32_t>{"btnet-discovery-mode", &state::btnet_discovery_mode},
        key_field<bool>{"enable-upnp", &state::enable_upnp},
        key_field<bool>{"extensive-logging", &state::extensive_logging},
        key_field<bool>{"ios-use-jit", &state::ios_use_jit},
        key_field<std::string>{"ios-performance-mode", &state::ios_performance_mode},
    };
    return keys;
}

constexpr const char *friends_key = "internet-bluetooth-friends";

// The value a key takes when it is absent or unreadable: the constructor's, except that the
// time base's accuracy level, which the constructor leaves empty, reads as "mid".
const state &key_defaults() {
    static const state defaults = [] {
        state s;
        s.rtos_level = "mid";
        return s;
    }();
    return defaults;
}

void read_key(const YAML::Node &doc, state &s, const key_field<bool> &f) {
    get_yaml_bool(doc, f.key, s.*f.member, key_defaults().*f.member);
}
void read_key(const YAML::Node &doc, state &s, const key_field<std::int32_t> &f) {
    get_yaml_int(doc, f.key, s.*f.member, key_defaults().*f.member);
}
void read_key(const YAML::Node &doc, state &s, const key_field<std::uint32_t> &f) {
    get_yaml_uint(doc, f.key, s.*f.member, key_defaults().*f.member);
}
void read_key(const YAML::Node &doc, state &s, const key_field<std::string> &f) {
    get_yaml_string(doc, f.key, s.*f.member, key_defaults().*f.member);
}
void read_key(const YAML::Node &doc, state &s, const key_field<common::host_path> &f) {
    get_yaml_path(doc, f.key, s.*f.member, key_defaults().*f.member);
}
void read_key(const YAML::Node &doc, state &s, const key_field<string_map> &f) {
    get_yaml_map(doc, f.key, s.*f.member, string_map{});
}

void write_key(YAML::Emitter &out, const state &s, const key_field<bool> &f) {
    emit_bool(out, f.key, s.*f.member);
}
void write_key(YAML::Emitter &out, const state &s, const key_field<std::int32_t> &f) {
    emit_int(out, f.key, s.*f.member);
}
void write_key(YAML::Emitter &out, const state &s, const key_field<std::uint32_t> &f) {
    emit_int(out, f.key, s.*f.member);
}
void write_key(YAML::Emitter &out, const state &s, const key_field<std::string> &f) {
    emit_string(out, f.key, s.*f.member);
}
void write_key(YAML::Emitter &out, const state &s, const key_field<common::host_path> &f) {
    emit_string(out, f.key, (s.*f.member).string());
}
void write_key(YAML::Emitter &out, const state &s, const key_field<string_map> &f) {
    emit_string_map(out, f.key, s.*f.member);
}

// Appends the friends of the file; the first element without a usable address ends the list.
void read_friends(const YAML::Node &doc, std::vector<friend_entry> &friends) {
    try {
        if (!doc.IsMap()) {
            return;
        }
        const YAML::Node list = doc[friends_key];
        if (!list.IsSequence()) {
            return;
        }
        for (const YAML::Node &element : list) {
            if (!element.IsMap()) {
                return;
            }
            const YAML::Node address = element["address"];
            if (!address.IsScalar()) {
                return;
            }
            friend_entry entry{address.Scalar(), 0};
            get_yaml_uint(element, "port", entry.port, default_friend_port);
            friends.push_back(std::move(entry));
        }
    } catch (const YAML::Exception &) {
    }
}

bool bank_file_exists(const common::host_path &path) {
    return common::exists(common::absolute_path_from_base(path));
}

} // namespace

std::int32_t string_to_screen_buffer_sync(std::string text) {
    text = common::lowercase_string(std::move(text));
    if (text == "on") {
        return screen_buffer_sync_on;
    }
    if (text == "off") {
        return screen_buffer_sync_off;
    }
    return screen_buffer_sync_preferred;
}

const char *screen_buffer_sync_to_string(std::int32_t value) {
    switch (value) {
    case screen_buffer_sync_preferred:
        return "preferred";
    case screen_buffer_sync_off:
        return "off";
    case screen_buffer_sync_on:
        return "on";
    default:
        return nullptr;
    }
}

std::int32_t string_to_midi_backend(std::string text) {
    text = common::lowercase_string(std::move(text));
    return text == "minibae" ? midi_backend_minibae : midi_backend_tsf;
}

const char *midi_backend_to_string(std::int32_t value) {
    switch (value) {
    case midi_backend_tsf:
        return "tsf";
    case midi_backend_minibae:
        return "minibae";
    default:
        return nullptr;
    }
}

std::optional<common::host_path> state::keybind_profile_path() const {
    return common::checked_join(common::absolute_path_from_base("bindings"), current_keybind_profile + ".yml");
}

void state::deserialize(bool with_bindings) {
    const common::host_path file = common::absolute_path_from_base(config_file_name);
    common::file_refusal refusal = common::file_refusal::none;
    const auto text = common::read_whole_file(file, common::max_text_file_bytes, &refusal);
    if (refusal == common::file_refusal::too_large || refusal == common::file_refusal::not_regular) {
        // Kept as an unparsable file is: moved aside at the next save, never overwritten.
        LOG_ERROR(config, "Can't read {}, running on defaults: it is {}", file.string(),
            refusal == common::file_refusal::too_large ? "larger than a settings file is" : "not a regular file");
        unparsed_file_kept = true;
        return;
    }
    if (!text) {
        return;
    }
    YAML::Node doc;
    try {
        doc = YAML::Load(*text);
    } catch (const YAML::Exception &e) {
        LOG_ERROR(config, "Can't parse {}, running on defaults: {}", file.string(), e.what());
        unparsed_file_kept = true;
        return;
    }
    unparsed_file_kept = false;

    for (const field &f : config_keys()) {
        std::visit([&](const auto &key) { read_key(doc, *this, key); }, f);
    }
    // A reload replaces the list rather than appending the same friends again.
    friends.clear();
    read_friends(doc, friends);

    audio_master_volume = std::clamp(audio_master_volume, 0, 100);
    screen_buffer_sync_option = string_to_screen_buffer_sync(screen_buffer_sync);
    midi_backend_option = string_to_midi_backend(midi_backend);
    if (!bank_file_exists(hsb_bank_path)) {
        hsb_bank_path = default_hsb_bank_path;
    }
    if (!bank_file_exists(sf2_bank_path)) {
        sf2_bank_path = default_sf2_bank_path;
    }
    if (with_bindings) {
        if (const auto profile = keybind_profile_path()) {
            load_keybind_profile(keybinds, *profile);
        }
    }
    if (log_filter.empty() || log_filter == default_log_filter) {
        log_filter = extensive_logging ? "*:trace" : default_log_filter;
    }
}

void state::serialize(bool with_bindings) {
    audio_master_volume = std::clamp(audio_master_volume, 0, 100);
    if (const char *name = screen_buffer_sync_to_string(screen_buffer_sync_option)) {
        screen_buffer_sync = name;
    }
    if (const char *name = midi_backend_to_string(midi_backend_option)) {
        midi_backend = name;
    }

    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const field &f : config_keys()) {
        std::visit([&](const auto &key) { write_key(out, *this, key); }, f);
    }
    out << YAML::Key << friends_key << YAML::Value << YAML::BeginSeq;
    for (const friend_entry &entry : friends) {
        out << YAML::BeginMap;
        emit_string(out, "address", entry.address);
        out << YAML::Key << "port" << YAML::Value << entry.port;
        out << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;

    const common::host_path file = common::absolute_path_from_base(config_file_name);
    bool may_write = true;
    if (unparsed_file_kept && common::exists(file)) {
        // The settings the user wrote stay readable beside the new file.
        const common::host_path aside(file.string() + ".bad");
        may_write = common::move_file(file, aside);
        if (may_write) {
            LOG_WARN(config, "Moved the unparsable {} to {}", file.string(), aside.string());
        } else {
            LOG_ERROR(config, "Can't move the unparsable {} aside; it is not overwritten", file.string());
        }
    }
    if (may_write) {
        unparsed_file_kept = false;
        write_whole_file(file, out.c_str(), !btnet_password.empty());
    }

    if (with_bindings) {
        if (const auto profile = keybind_profile_path()) {
            common::create_directories(common::absolute_path_from_base("bindings"));
            save_keybind_profile(keybinds, *profile);
        }
    }
    if (current_mmc_id.empty()) {
        current_mmc_id = mmc_id;
    }
}

std::optional<host_address> state::find_host(const std::string &name) const {
    return find_host_in(hosts, name);
}

common::host_path data_folder_of(const state &conf) {
    common::host_path folder = common::absolute_path_from_base(conf.data_storage);
    common::host_path current;
    if (folder.root_directory().empty() && common::get_current_directory(current)) {
        folder = folder.absolute(current);
    }
    return folder;
}

} // namespace ulmaro::config
