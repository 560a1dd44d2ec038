#pragma once

// The registry of message type modules (MTMs): the groups of components that the MTM group
// resource files describe, the components by their UID, and the registry file that lists the
// group files installed so far, each as a u64 byte count and its path in UTF-8.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::epoc::msv {

inline constexpr std::uint32_t mtm_dll_uid = 0x10000079;
// Components of this specific UID name their DLL's file in the group file.
inline constexpr std::uint32_t mtm_file_component_uid = 0x10202D51;

struct mtm_component {
    std::uint32_t group_index = 0;
    std::u16string name;
    common::guest_path file_path;
    std::uint32_t component_uid = 0;
    std::uint32_t specific_uid = 0;
    std::uint16_t words[4] = {};
};

struct mtm_group {
    std::uint32_t mtm_uid = 0;
    std::uint32_t technology_type_uid = 0;
    std::uint8_t capabilities_present = 0;
    std::uint8_t capability1 = 0;
    std::uint8_t capability2 = 0;
    std::vector<mtm_component> components;
    std::uint32_t reference_count = 0;
};

class mtm_registry {
public:
    explicit mtm_registry(io_system &io);

    // Installs the group files the registry file lists, in order.
    void load();
    void save();
    // False when the path is installed already, is not named as a resource file, or cannot be read.
    bool install_group(const common::guest_path &path);
    // False only when the file cannot be opened.
    bool parse_group(const common::guest_path &path);
    void add_installed_path(const common::guest_path &path);

    mtm_component *query_mtm_component(std::uint32_t uid1, std::uint32_t uid2, std::uint32_t uid3);
    // The first group of the MTM UID and its index.
    std::optional<std::pair<mtm_group *, std::uint32_t>> find_group(std::uint32_t mtm_uid);
    // The components of a component UID, in installation order (indexes into the groups).
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> &get_components(std::uint32_t component_uid);
    mtm_component &component_at(const std::pair<std::uint32_t, std::uint32_t> &at) {
        return groups_[at.first].components[at.second];
    }

    const std::vector<mtm_group> &groups() const { return groups_; }
    std::vector<mtm_group> &groups() { return groups_; }
    const std::vector<common::guest_path> &installed_paths() const { return installed_paths_; }
    const common::guest_path &file_path() const { return file_path_; }
    void set_file_path(const common::guest_path &path) { file_path_ = path; }

private:
    io_system &io_;
    std::vector<mtm_group> groups_;
    // Component UID to (group index, component index) pairs: indexes stay valid as groups grow.
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> components_;
    common::guest_path file_path_;
    std::vector<common::guest_path> installed_paths_;
};

// The paths the registry file lists: each a u64 byte count and that many bytes of UTF-8. A
// record longer than the rest of the bytes ends the list, keeping those before it.
std::vector<std::string> read_registry_records(const std::vector<std::uint8_t> &bytes);
// The group of an MTM group file's first two resources (the group, the capability bytes); the
// source names the file in log lines. Fields past the end read as zero, and no component is
// made once the first resource has ended.
mtm_group read_mtm_group(std::vector<std::uint8_t> first, std::vector<std::uint8_t> second,
    std::uint32_t group_index, const std::string &source);

// The component list a client reads for a component UID, in the layout of the OS version;
// each value is written only while it fits.
void write_mtm_components(common::chunkyseri &seri, mtm_registry &registry, std::uint32_t component_uid,
    epocver version);

} // namespace ulmaro::epoc::msv
