#pragma once

// Settings of single guest applications (frame rate, time delay, screen options,
// workarounds), one YAML file per application UID in the folder "compat" of the base directory.

#include "common/path.h"

#include <cstdint>
#include <map>
#include <string>

namespace YAML {
class Node;
}

namespace ulmaro::config {

class state;

struct app_setting {
    std::uint32_t fps = 60;
    std::uint32_t time_delay = 0;
    std::int32_t screen_rotation = 0;
    std::int32_t screen_mode = -1;
    float screen_upscale = -1.0f;
    std::uint32_t screen_upscale_method = 0;
    std::string filter_shader_path;
    bool child_inherit_setting = false;
    bool t9_bypass_hack = false;
};

// Fills the record from a map node. With `merge`, keys the node lacks keep the record's values;
// otherwise a missing or unreadable key takes its file default. A frame rate of 0 becomes 1.
void read_app_setting(const YAML::Node &node, app_setting &record, bool merge);

class app_settings {
public:
    // Loads every settings file of the folder.
    explicit app_settings(const state &conf);

    // Null when the UID has no record; the pointer stays valid for the object's life.
    app_setting *get_setting(std::uint32_t uid);
    bool update_setting(std::uint32_t uid, const app_setting &record);
    void save_setting(std::uint32_t uid, const app_setting &record);
    void load_setting(std::uint32_t uid);
    bool load_all();
    bool load_all_from(const common::host_path &folder, bool merge);

    // The folder the settings files are read from and written to.
    static common::host_path folder();
    // "{:X}.yml" of the UID.
    static std::string file_name(std::uint32_t uid);

private:
    std::map<std::uint32_t, app_setting> settings;
};

} // namespace ulmaro::config
