#include "package/install_chain.h"

#include "common/log.h"

#include <algorithm>
#include <filesystem>

namespace ulmaro::manager {

namespace {

// One spelling per file: links and "." or ".." components resolved where the file exists.
std::string key_of(const common::host_path &path) {
    std::error_code failed;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path.string(), failed);
    return failed ? path.string() : resolved.string();
}

} // namespace

install_chain::link::link(install_chain &chain, const common::host_path &path, std::uint32_t uid)
    : chain_(chain) {
    chain_.entries_.push_back({key_of(path), uid});
}

install_chain::link::~link() {
    chain_.entries_.pop_back();
}

bool install_chain::holds_path(const common::host_path &path) const {
    const std::string key = key_of(path);
    return std::any_of(entries_.begin(), entries_.end(), [&](const entry &e) { return e.key == key; });
}

bool install_chain::may_enter(const common::host_path &path, std::uint32_t uid) const {
    if (!has_room()) {
        LOG_ERROR(packages, "Packages nest deeper than {} levels, not installing {}", max_depth, path.string());
        return false;
    }
    if (holds_path(path)) {
        LOG_ERROR(packages, "{} is being installed already, not installing it inside itself", path.string());
        return false;
    }
    if (std::any_of(entries_.begin(), entries_.end(), [&](const entry &e) { return e.uid == uid; })) {
        LOG_ERROR(packages, "A package of UID 0x{:X} is being installed already, not installing {} inside it", uid,
            path.string());
        return false;
    }
    return true;
}

} // namespace ulmaro::manager
