// Removing a package with its files, and taking over the packages of the older application
// registry ("apps_registry.yml" and its "packages" folder of file lists in the data folder).

#include "package/packages.h"

#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "config/state.h"
#include "vfs/io_system.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

namespace ulmaro::manager {

// Walks the embedding tree with an explicit stack. The answer concerns the requested package
// alone: true needs its registration gone and the commit done, while an embedded package that is
// refused or not found doesn't change it.
bool packages::uninstall_package(const package_record &requested) {
    // The files and registrations go together or not at all; private folders, which no
    // registration lists, go once they have.
    change_scope scope(*this);
    std::vector<std::uint32_t> sids;
    // The package, then the packages it embeds, depth first, each at most once: records may name
    // each other, and one whose registration stays would be reached again.
    std::set<std::pair<std::uint32_t, std::int32_t>> reached = {{requested.uid, requested.index}};
    std::vector<std::pair<std::uint32_t, std::int32_t>> pending = {{requested.uid, requested.index}};
    bool first = true;
    bool removed = false;
    while (!pending.empty()) {
        // Copied, not referenced, because the element is popped on the next line.
        const auto [uid, index] = pending.back();
        pending.pop_back();
        const bool asked = std::exchange(first, false);
        // Looked up afresh at each step by UID and index, as earlier steps have changed the
        // registrations. An embedded package that is no longer registered is passed over.
        const package_record *found = package_by_uid(uid, index);
        if (!found) {
            continue;
        }
        const package_record &record = *found;
        // A refused package also shields what it embeds, since its embedded list is never read.
        if (record.in_rom || !record.removable) {
            LOG_ERROR(packages, "Refusing to uninstall package 0x{:X}: it is {}", record.uid,
                record.in_rom ? "in ROM" : "marked non-removable");
            continue;
        }
        std::vector<std::pair<std::uint32_t, std::int32_t>> embedded;
        for (const package_entry &entry : record.embedded_packages) {
            // Merged partial upgrades carry the package's own UID.
            if (entry.uid != record.uid && reached.emplace(entry.uid, entry.index).second) {
                embedded.emplace_back(entry.uid, entry.index);
            }
        }
        // A package whose registration stays keeps its files.
        const std::optional<package_record> stored = stored_record(record);
        const bool gone = remove_registration(record);
        if (gone && stored) {
            remove_files(*stored, sids);
        }
        if (asked) {
            // Only the first round, the requested package, sets the result.
            removed = gone;
        }
        // Pushed in reverse because the stack is popped from the back: for {A, B, C}, A comes out
        // first, and whatever A embeds is handled before B.
        pending.insert(pending.end(), embedded.rbegin(), embedded.rend());
    }
    // The private folders below are deleted directly on the host, outside the transaction, and
    // could not be brought back. They must therefore wait until the commit has succeeded.
    if (!scope.commit()) {
        return false;
    }
    for (const std::uint32_t sid : sids) {
        delete_private_folders(sid);
    }
    return removed;
}

// Queues the removals in the transaction and gathers the SIDs whose private folders should follow.
// The list is shared by all packages of one uninstall, so the caller deletes the folders after its
// commit.
void packages::remove_files(const package_record &record, std::vector<std::uint32_t> &sids) {
    change_scope scope(*this);
    for (const file_description &f : record.files) {
        // Other operations are passed over, and their targets stay where they are.
        if (f.operation != 0 && f.operation != file_operation_install && f.operation != file_operation_null) {
            continue;
        }
        if (is_rom_drive_target(f.target)) {
            continue;
        }
        if (!f.has_valid_target()) {
            LOG_ERROR(packages, "Package 0x{:X} claims an invalid target, not removing: {}", record.uid,
                f.target.string());
            continue;
        }
        transaction_->remove(f.target);
        if (f.sid != 0) {
            // An executable whose copy is in ROM keeps its private data.
            const common::guest_path in_rom = common::guest_path(f.target).replace(0, 1, u"Z");
            // The search of the list keeps each SID once, even when several executables carry it.
            if (!io->path_exists(in_rom) && std::find(sids.begin(), sids.end(), f.sid) == sids.end()) {
                sids.push_back(f.sid);
            }
        }
    }
    scope.commit();
}

void packages::delete_private_folders(std::uint32_t sid) {
    // The loop stops before drive_z, the letter remove_files uses for ROM copies. Drives that are
    // absent or write-protected are skipped below.
    for (int drive = drive_a; drive < drive_z; drive++) {
        const std::optional<ulmaro::drive> info = io->drive_info(static_cast<drive_number>(drive));
        if (!info || (info->attribute & write_protected)) {
            continue;
        }
        const std::u16string letter(1, static_cast<char16_t>(u'A' + drive));
        // The SID is written as eight lower-case hex digits, padded with zeros: 0x1234 gives
        // ":\private\00001234\". The text is plain ASCII, so widening it character by character
        // below is exact.
        const std::string folder = fmt::format(":\\private\\{:08x}\\", sid);
        const common::guest_path path(letter + std::u16string(folder.begin(), folder.end()));
        if (const std::optional<std::string> host = io->host_path_of(path)) {
            common::delete_folder(common::host_path(*host));
        }
    }
}

// Takes over every entry it can and deletes the old registry only if all of them were registered.
// Otherwise the registry and its lists stay, and a later call reads all entries again, including
// those already taken over.
void packages::migrate_app_registry_yml() {
    const common::host_path storage = config->data_storage;
    const common::host_path registry = storage / common::host_path("apps_registry.yml");
    if (!common::exists(registry)) {
        return;
    }
    const std::optional<std::string> text = common::read_whole_file(registry, common::max_text_file_bytes);
    if (!text) {
        return;
    }
    YAML::Node root;
    try {
        root = YAML::Load(*text);
    } catch (const YAML::Exception &e) {
        LOG_ERROR(packages, "The older application registry cannot be read, it is kept: {}", e.what());
        return;
    }
    if (!root.IsMap()) {
        LOG_ERROR(packages, "The older application registry holds no map of packages, it is kept");
        return;
    }
    bool complete = true;
    for (const auto &item : root) {
        // Caught per entry, so a missing field or a bad value costs only that package. The as<>
        // conversions throw on such input, and yaml-cpp's exceptions derive from std::exception.
        try {
            const YAML::Node entry = item.second;
            package_record record;
            const int drive = entry["drive"].as<int>();
            // Checked before the shift below, which needs a drive number within the mask.
            if (drive < drive_a || drive > drive_z) {
                throw std::out_of_range(fmt::format("drive {} does not exist", drive));
            }
            record.uid = entry["uid"].as<std::uint32_t>();
            record.package_name = common::utf8_to_utf16(entry["name"].as<std::string>());
            record.vendor_name = common::utf8_to_utf16(entry["vendor"].as<std::string>());
            record.drives = 1u << drive;
            record.version = {1, 0, 0};
            record.removable = 1;
            record.in_rom = 0;
            record.status_flag_1 = 1;
            record.format_major = 5;
            record.format_minor = 4;
            record.languages = {1};

            // The list is named after the UID in hex without padding: 0xABCD is read from
            // "abcd.txt".
            const common::host_path list = storage / common::host_path("packages")
                / common::host_path(fmt::format("{:x}.txt", record.uid));
            // Without a readable list the package is still registered, with no files.
            if (const std::optional<std::string> lines =
                    common::exists(list) ? common::read_whole_file(list, common::max_text_file_bytes) : std::nullopt) {
                std::istringstream in(*lines);
                for (std::string line; std::getline(in, line);) {
                    // A skipped line leaves complete untouched, so it doesn't keep the old
                    // registry alive.
                    if (line.find('\0') != std::string::npos) {
                        LOG_WARN(packages, "A file of package 0x{:X} has a name with NUL, it is skipped", record.uid);
                        continue;
                    }
                    file_description f;
                    f.target = common::guest_path(std::string_view(line));
                    f.operation = file_operation_install;
                    const std::optional<entry_info> info = io->entry_info(f.target);
                    // A file that is no longer there is recorded with length 0, not dropped.
                    f.length = info ? info->size : 0;
                    f.index = static_cast<std::uint32_t>(record.files.size());
                    record.files.push_back(std::move(f));
                }
            }
            if (!add_package(record, std::nullopt)) {
                LOG_ERROR(packages, "A package of the older application registry (0x{:X}) could not be registered",
                    record.uid);
                complete = false;
            }
        } catch (const std::exception &e) {
            LOG_ERROR(packages, "A package of the older application registry cannot be taken over: {}", e.what());
            complete = false;
        }
    }
    if (!complete) {
        LOG_ERROR(packages, "The older application registry is kept for the packages not taken over");
        return;
    }
    // Reached only when every entry was registered, since until then the file lists are needed for
    // another attempt.
    common::delete_folder(storage / common::host_path("packages/"));
    common::remove(registry);
}

} // namespace ulmaro::manager
