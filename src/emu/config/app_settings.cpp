/*
 * Keeps one settings record per application UID in memory, backed by one YAML file each in the
 * compat folder. Construction loads the folder: file names are turned into UIDs, and each parsed
 * document fills a record through read_app_setting. Updates go the other way, replacing the record
 * in memory and then writing its file. Loading can also merge, where keys absent from a file leave
 * the existing record's values alone.
 */
#include "config/app_settings.h"

#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "config/yaml_fields.h"
#include "config/yaml_file.h"

#include <optional>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

namespace ulmaro::config {

namespace {

// A record read from a file whose value for the key is missing or unreadable gets this.
constexpr bool unreadable_child_inherit_setting = true;

// The node's value for a key, or an undefined node when the node is not a map or lacks it.
YAML::Node value_of(const YAML::Node &node, const char *key) {
    // The node is const, so looking up a missing key doesn't insert it.
    try {
        if (node.IsMap()) {
            const YAML::Node value = node[key];
            if (value.IsDefined()) {
                return value;
            }
        }
    } catch (const YAML::Exception &) {
    }
    // A failed lookup yields an invalid node whose type queries throw. This undefined node instead
    // lets read_key call IsScalar and get false.
    return YAML::Node(YAML::NodeType::Undefined);
}

// Sets the field to the decoded value, or to the fallback when the key is missing or won't
// convert. Merging changes just the missing case, which then keeps the field; a key that is
// present but unreadable still resets it to the fallback.
template <typename T>
void read_key(const YAML::Node &node, const char *key, T &field, const T &unreadable, bool merge) {
    const YAML::Node value = value_of(node, key);
    if (merge && !value.IsDefined()) {
        return;
    }
    // Decoding goes to a temporary, so a failed conversion can't leave a partial value in the
    // field.
    T converted{};
    if (value.IsScalar() && YAML::convert<T>::decode(value, converted)) {
        field = converted;
    } else {
        field = unreadable;
    }
}

// The UID a file stem names in hexadecimal, keeping only the last eight digits; an optional
// leading '-' negates it. Nothing for other names and for 0.
std::optional<std::uint32_t> uid_from_stem(const std::string &stem) {
    const bool negative = !stem.empty() && stem.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    if (stem.size() <= first) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::uint32_t scale = 1;
    // Walks from the last digit to the first; testing before decrementing keeps the unsigned index
    // from running below zero. For "1A" it adds 10, then 1 * 16, giving 26.
    for (std::size_t i = stem.size(); i-- > first;) {
        const char c = stem[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value += digit * scale;
        // After eight digits the scale wraps to 0, so further digits add nothing, yet they must
        // still be hexadecimal or the name is rejected.
        scale *= 16;
    }
    if (negative) {
        // Two's complement negation: "-1" becomes 0xFFFFFFFF.
        value = 0u - value;
    }
    // Also catches longer names whose last eight digits are zeros, such as "100000000".
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Fills a record from a parsed document. With merge false all the fields read here are set, from
// the file or from a fallback; a document that isn't a map therefore gives fallbacks throughout.
void read_app_setting(const YAML::Node &node, app_setting &record, bool merge) {
    const app_setting fresh;
    read_key(node, "fps", record.fps, fresh.fps, merge);
    read_key(node, "time-delay", record.time_delay, fresh.time_delay, merge);
    // The one key whose fallback is the constant above and not the value in a fresh record.
    read_key(node, "should-child-inherit-setting", record.child_inherit_setting, unreadable_child_inherit_setting,
             merge);
    read_key(node, "screen-rotation", record.screen_rotation, fresh.screen_rotation, merge);
    read_key(node, "screen-mode", record.screen_mode, fresh.screen_mode, merge);
    read_key(node, "screen-upscale", record.screen_upscale, fresh.screen_upscale, merge);
    read_key(node, "screen-upscale-method", record.screen_upscale_method, fresh.screen_upscale_method, merge);
    read_key(node, "filter-shader-path", record.filter_shader_path, fresh.filter_shader_path, merge);
    read_key(node, "t9-bypass-hack", record.t9_bypass_hack, fresh.t9_bypass_hack, merge);
    // Applied after reading, so a zero is raised to 1 wherever it came from: the file, the
    // fallback or the record being merged into.
    if (record.fps == 0) {
        record.fps = 1;
    }
}

app_settings::app_settings(const state &) {
    load_all();
}

common::host_path app_settings::folder() {
    return common::absolute_path_from_base("compat");
}

std::string app_settings::file_name(std::uint32_t uid) {
    // Uppercase hexadecimal without padding: 26 becomes "1A.yml", a stem that uid_from_stem turns
    // back into 26.
    return fmt::format("{:X}.yml", uid);
}

// The pointer leads to the stored record itself, so writing through it changes the settings in
// memory but not the file. Null means no record for the UID.
app_setting *app_settings::get_setting(std::uint32_t uid) {
    const auto found = settings.find(uid);
    return found == settings.end() ? nullptr : &found->second;
}

bool app_settings::update_setting(std::uint32_t uid, const app_setting &record) {
    settings[uid] = record;
    save_setting(uid, record);
    return true;
}

// The keys must be spelled as in read_app_setting: one renamed on this side alone would count as
// missing at the next load, and its value would be lost to the fallback.
void app_settings::save_setting(std::uint32_t uid, const app_setting &record) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "fps" << YAML::Value << record.fps;
    out << YAML::Key << "time-delay" << YAML::Value << record.time_delay;
    out << YAML::Key << "should-child-inherit-setting" << YAML::Value << record.child_inherit_setting;
    out << YAML::Key << "screen-rotation" << YAML::Value << record.screen_rotation;
    out << YAML::Key << "screen-mode" << YAML::Value << record.screen_mode;
    out << YAML::Key << "screen-upscale" << YAML::Value << record.screen_upscale;
    out << YAML::Key << "screen-upscale-method" << YAML::Value << record.screen_upscale_method;
    emit_string(out, "filter-shader-path", record.filter_shader_path);
    out << YAML::Key << "t9-bypass-hack" << YAML::Value << record.t9_bypass_hack;
    out << YAML::EndMap;
    write_whole_file(folder() / common::host_path(file_name(uid)), out.c_str());
}

void app_settings::load_setting(std::uint32_t uid) {
    const common::host_path path = folder() / common::host_path(file_name(uid));
    const auto text = common::read_whole_file(path, common::max_text_file_bytes);
    // Without readable text, a record already in memory stays as it was.
    if (!text) {
        return;
    }
    YAML::Node doc;
    try {
        doc = YAML::Load(*text);
    } catch (const std::exception &e) {
        LOG_ERROR(config, "Encountering error while loading app setting {}. Error message: {}", path.string(),
                  e.what());
        // An empty document makes the read below store a record of fallbacks, replacing an earlier
        // one. The folder load differs: there a malformed file is skipped and the earlier record
        // stays.
        doc = YAML::Node();
    }
    app_setting record;
    read_app_setting(doc, record, false);
    settings[uid] = record;
}

bool app_settings::load_all() {
    const common::host_path dir = folder();
    // On a first run there is nothing to read, so creating the folder counts as success.
    if (!common::exists(dir)) {
        common::create_directories(dir);
        return true;
    }
    return load_all_from(dir, false);
}

// Reads the folder's YAML files into the settings. It fails only when the folder can't be
// iterated; a file that can't be read or parsed is logged and passed over.
bool app_settings::load_all_from(const common::host_path &dir, bool merge) {
    auto it = common::make_directory_iterator(dir, "*.yml");
    if (!it) {
        return false;
    }
    it->detail = true;
    common::dir_entry entry;
    for (;;) {
        // The entry is reused between rounds, so its type is cleared to keep the previous file's
        // value from carrying over.
        entry.type = 0;
        if (it->next_entry(entry) != 0) {
            break;
        }
        if (entry.type != 3) {
            continue;
        }
        const std::string name = entry.name.string();
        // Cuts at the last dot only: "a.b.yml" leaves "a.b", which isn't hexadecimal and is
        // skipped.
        const std::string stem = name.substr(0, name.rfind('.'));
        const auto uid = uid_from_stem(stem);
        if (!uid) {
            continue;
        }
        const auto text = common::read_whole_file(dir / entry.name, common::max_text_file_bytes);
        if (!text) {
            LOG_ERROR(config, "Failed to open app settings entry {}", name);
            continue;
        }
        // Inside the loop, so one malformed file doesn't stop the rest from loading.
        try {
            const YAML::Node doc = YAML::Load(*text);
            app_setting *existing = get_setting(*uid);
            // Even when merging, a UID with no record yet takes the other branch and gets a
            // complete record, fallbacks included.
            if (existing && merge) {
                read_app_setting(doc, *existing, true);
            } else {
                app_setting record;
                read_app_setting(doc, record, false);
                // Stored once reading has finished. If two names give the same UID, such as
                // "1A.yml" and "01a.yml", the one visited later wins when not merging.
                settings[*uid] = record;
            }
        } catch (const std::exception &e) {
            LOG_ERROR(config, "Encountering error while loading app setting {}. Error message: {}", stem, e.what());
        }
    }
    return true;
}

} // namespace ulmaro::config
