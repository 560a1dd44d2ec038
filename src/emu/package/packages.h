#pragma once

// The package manager: installs package files onto the drives and keeps every registered
// package as a record in memory, stored on the registry drive as
// "\sys\install\sisregistry\<uid>\<index>.reg" with its controllers beside it as
// "<index>_<number>.ctl" (the controller's length, then its body), and rebuilt from there at
// every bring-up. Registry and controller files are written to a temporary name and renamed
// over the old ones, so a failed write leaves the previous registration whole.
//
// Lookups answer records inside the map; one stays valid until it is removed or the map is
// reloaded. Everything runs on the emulator thread; the lock only guards the installed test
// that installations and the registry server share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/path.h"
#include "package/extraction.h"
#include "package/install_chain.h"
#include "package/package_record.h"
#include "system/components.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
namespace config {
struct state;
}
namespace loader {
struct sis_controller;
}
} // namespace ulmaro

namespace ulmaro::manager {

// The largest registry file the registry reads back, and so the largest record it stores: a
// package of a hundred thousand files takes some 8 MiB.
inline constexpr std::uint64_t max_registry_file_size = 16u << 20;

// What install_package answers, besides 0, 1 and 2: the package would install more packages than
// one installation may; its registry entries would be larger than the registry reads back; the
// drives have too little free space for it (KErrDiskFull, as the phone's installer answers).
inline constexpr std::int32_t install_too_many_packages = 3;
inline constexpr std::int32_t install_registry_too_large = 4;
inline constexpr std::int32_t install_disk_full = -26;

class packages final : public packages_port {
public:
    // A text to show, and whether it only asks to go on -> go on.
    using show_text_hook = std::function<bool(const char *text, bool just_continue)>;

    packages(io_system *io, config::state *conf, drive_number registry_drive);

    // The system's port.
    void set_device_value_hook(device_value_hook hook) override { resolve_variable_hook = std::move(hook); }
    void set_language_hook(language_hook hook) override { choose_language_hook = std::move(hook); }
    void set_stop_hook(stop_hook hook) override { stop_installing = std::move(hook); }
    void load_registries() override;
    std::int32_t install_package(const common::host_path &path, drive_number drive) override;
    std::vector<std::uint32_t> uids() override;
    std::optional<std::vector<std::uint32_t>> package_sids(std::uint32_t uid) override;
    void migrate_app_registry_yml() override;

    // Installs a package file onto a drive and registers it: 0 installed; 1 the SISX script
    // produced nothing (it failed or was cancelled) or the package could not be registered; 2
    // the file is no package the readers take, the older-format installer failed, or the
    // installation is nested too deep or inside itself; install_too_many_packages,
    // install_registry_too_large and install_disk_full, before anything is written. Silent
    // installations ask no questions; register only registers an older-format package that lies
    // on the drive already.
    std::int32_t install_package(const common::host_path &path, drive_number drive, const progress_hook &progress,
        const cancel_hook &cancel, bool silent, bool register_only);
    // Registers an installed record and those of its embedded packages, each replacing the
    // registration it supersedes; false when one of them could not be registered.
    bool register_package_tree(package_record &record);
    // Deletes the old record's installed files that the new one does not list (none on Z:).
    void remove_replaced_files(const package_record &old_record, const package_record &new_record);

    package_record *package_by_uid(std::uint32_t uid, std::int32_t index);
    // Names compared unit by unit; an empty name or vendor matches any.
    package_record *package_by_uid_and_names(
        std::uint32_t uid, const std::u16string &package_name, const std::u16string &vendor_name);
    // An augmentation whose names equal these, ignoring case.
    package_record *augmentation_by_names(
        std::uint32_t uid, const std::u16string &package_name, const std::u16string &vendor_name);
    bool is_installed(std::uint32_t uid);
    std::vector<package_record *> augmentations(std::uint32_t uid);
    std::vector<package_record *> non_base_entries(std::uint32_t uid);

    static common::guest_path registry_root(drive_number drive);
    static common::guest_path registry_folder(drive_number drive, std::uint32_t uid);

    // Writes the record's registry file; false when it cannot be written whole.
    bool write_registry(package_record &record);
    // Deletes the registration with the record's UID and index. False when there is none, or when
    // its registry file stays (the record then stays registered).
    bool remove_registration(const package_record &record);
    // Registers the record (its index chosen, a partial upgrade merged into its base) with the
    // controller's body, when given. False for a second base installation of a UID, and when a
    // file could not be written (nothing is changed then).
    bool add_package(package_record &record, std::optional<std::span<const std::uint8_t>> controller);
    bool read_controller(std::uint32_t uid, std::int32_t index, std::uint32_t number, loader::sis_controller &out);
    // Installs the package files of the old-style install folders, register only.
    void install_stub_packages();

    // Uninstalls the package with its files, its executables' private folders and the packages
    // embedded in it; true when its registration was removed.
    bool uninstall_package(const package_record &record);
    // Removes the files the record installed, and its executables' private folders.
    void remove_files(const package_record &record);
    void delete_private_folders(std::uint32_t sid);

    std::multimap<std::uint32_t, package_record> packages_by_uid;
    drive_number registry_drive;
    io_system *io;
    config::state *config;
    std::mutex lock;
    show_text_hook show_text;
    language_hook choose_language_hook;
    device_value_hook resolve_variable_hook;
    // Asked by the installations of the system's port, which end once it answers true.
    stop_hook stop_installing;
    // The installations under way.
    install_chain installing;

private:
    std::int32_t install_package_file(const common::host_path &path, drive_number drive,
        const progress_hook &progress, const cancel_hook &cancel, bool silent, bool register_only);
    template <typename Predicate>
    package_record *first_record(std::uint32_t uid, Predicate wanted);
    template <typename Predicate>
    std::vector<package_record *> records_where(std::uint32_t uid, Predicate wanted);
    bool is_installed_unlocked(std::uint32_t uid) const;
    // Bytes to write and what to log when they do not all arrive.
    using file_part = std::pair<std::span<const std::uint8_t>, const char *>;
    // Writes the parts to a temporary name beside the path; true when all of them arrived.
    bool write_temporary(const common::guest_path &path, const std::vector<file_part> &parts);
    bool commit_temporary(const common::guest_path &path);
    void drop_temporary(const common::guest_path &path);
    common::guest_path registry_file(std::uint32_t uid, std::int32_t index) const;
    common::guest_path controller_file(std::uint32_t uid, std::int32_t index, std::uint32_t number) const;
    // Stores the record's registry file and, when given, a controller file, all or nothing.
    bool store(package_record &record, std::optional<std::span<const std::uint8_t>> controller,
        std::uint32_t controller_number);
    void insert(package_record record);
};

// The factory the system takes for its package manager.
std::unique_ptr<packages_port> make_package_manager(io_system *io, config::state *conf, drive_number registry_drive);

} // namespace ulmaro::manager
