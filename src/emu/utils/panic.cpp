#include "utils/panic.h"

#include <mutex>

#include <yaml-cpp/yaml.h>

#include "common/host_fs.h"
#include "common/log.h"

namespace ulmaro::epoc {

namespace {

std::mutex table_lock;
YAML::Node table;

// The category's entry of the table, or an invalid node.
YAML::Node category_entry(const std::string &category) {
    const YAML::Node current = table;
    if (!current.IsMap()) {
        return YAML::Node(YAML::NodeType::Undefined);
    }
    return current[category];
}

} // namespace

void load_panic_descriptions(const common::host_path &path) {
    std::lock_guard guard(table_lock);
    table = YAML::Node();
    const std::optional<std::string> text = common::read_whole_file(path, common::max_text_file_bytes);
    if (!text) {
        return;
    }
    try {
        const YAML::Node root = YAML::Load(*text);
        const YAML::Node panics = root.IsMap() ? root["Panic"] : YAML::Node();
        if (panics.IsMap()) {
            table = panics;
        } else {
            LOG_WARN(utils, "Panic description file {} has no \"Panic\" map", path.string());
        }
    } catch (const YAML::Exception &e) {
        LOG_WARN(utils, "Panic description file {} does not parse: {}", path.string(), e.what());
    }
}

std::optional<std::string> get_panic_description(const std::string &category, std::int32_t number) {
    std::lock_guard guard(table_lock);
    try {
        const YAML::Node entry = category_entry(category);
        if (!entry.IsMap()) {
            return std::nullopt;
        }
        // JSON writes every key as a string: a key counts by its integer value.
        for (const auto &item : entry) {
            std::int32_t key = 0;
            if (YAML::convert<std::int32_t>::decode(item.first, key) && key == number) {
                if (item.second.IsScalar()) {
                    return item.second.as<std::string>();
                }
                return std::nullopt;
            }
        }
    } catch (const YAML::Exception &) {
    }
    return std::nullopt;
}

bool panic_action_is_default(const std::string &category) {
    std::lock_guard guard(table_lock);
    try {
        const YAML::Node entry = category_entry(category);
        if (!entry.IsMap()) {
            return true;
        }
        const YAML::Node action = entry["action"];
        return !(action.IsScalar() && action.as<std::string>() == "script");
    } catch (const YAML::Exception &) {
        return true;
    }
}

} // namespace ulmaro::epoc
