#include "config/panic_blacklist.h"

#include <yaml-cpp/yaml.h>

#include "common/host_fs.h"
#include "common/log.h"

namespace ulmaro::config {

void panic_blacklist::load(const common::host_path &path) {
    entries.clear();
    const std::optional<std::string> text = common::read_whole_file(path, common::max_text_file_bytes);
    if (!text) {
        // The list is optional: a data folder without one blacklists nothing.
        if (!common::exists(path)) {
            LOG_INFO(config, "No thread panic blacklist at {}", path.string());
        } else {
            LOG_ERROR(config, "Failed to open thread panic blacklist file!");
        }
        return;
    }
    try {
        const YAML::Node document = YAML::Load(*text);
        for (const auto &process : document) {
            const std::string process_name = process.first.as<std::string>();
            for (const auto &thread : process.second) {
                entry item;
                item.process_name = process_name;
                item.thread_name = thread.first.as<std::string>();
                item.category = thread.second["category"].as<std::string>();
                item.code = thread.second["code"].as<std::int32_t>();
                entries.emplace(process_name, std::move(item));
            }
        }
    } catch (const YAML::Exception &e) {
        LOG_ERROR(config, "Encountering error while loading blacklist file. Error message: {}", e.what());
    }
}

bool panic_blacklist::contains(const std::string &process_name, const std::string &thread_name,
    const std::string &category, std::int32_t code) const {
    const auto [first, last] = entries.equal_range(process_name);
    for (auto it = first; it != last; ++it) {
        const entry &item = it->second;
        if (item.thread_name == thread_name && item.category == category && item.code == code) {
            return true;
        }
    }
    return false;
}

}  // namespace ulmaro::config
