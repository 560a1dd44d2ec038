#pragma once

// The file system behind every guest drive whose files are host files: each
// mounted drive maps onto a host folder, names are found whatever their case,
// and no path may climb above its drive's folder.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vfs/host_descriptor_pool.h"
#include "vfs/vfs.h"

namespace ulmaro {

class physical_file_system : public abstract_file_system {
public:
    // Files opened with pooled_descriptor_mode take their host descriptors from the pool.
    physical_file_system(epocver version, const std::string &firmware_code,
        std::shared_ptr<host_descriptor_pool> descriptors = host_descriptor_pool::process_pool());

    bool exists(const common::guest_path &path) override;
    bool move(const common::guest_path &from, const common::guest_path &to) override;
    bool mount_volume(drive_number drv, drive_media media, std::uint32_t attrib,
        const std::string &host_folder) override;
    bool unmount(drive_number drv) override;
    std::unique_ptr<file> open_file(const common::guest_path &path, std::uint32_t mode) override;
    std::unique_ptr<directory> open_directory(const common::guest_path &path, uid_triple uids,
        std::uint32_t attrib) override;
    std::optional<common::guest_path> rom_entry_name_by_address(const common::guest_path &dir,
        std::uint32_t address) override;
    std::optional<ulmaro::entry_info> entry_info(const common::guest_path &path) override;
    // The same for a host path known to stand for the guest path (a listing's entry): nothing is
    // resolved again.
    std::optional<ulmaro::entry_info> entry_info_at(const common::guest_path &path, const std::string &host);
    std::int32_t is_entry_in_rom(const common::guest_path &path) override;
    bool remove_entry(const common::guest_path &path, bool &in_use) override;
    bool make_dir(const common::guest_path &path) override;
    bool make_dirs(const common::guest_path &path) override;
    std::optional<drive> drive_info(drive_number drv) override;
    void set_firmware_code(const std::string &code) override;
    void set_epoc_version(epocver version) override;
    std::optional<std::string> host_path_of(const common::guest_path &path) override;
    std::int64_t watch_directory(const common::guest_path &path, common::directory_watch_callback callback,
        void *userdata, std::uint32_t events) override;
    bool unwatch(std::int64_t id) override;
    bool set_memory_system(loader::guest_memory *memory) override;

    // The host path behind a guest path, or nothing when it has no mounted drive
    // here or would climb above its drive's folder. is_root tells whether the
    // path names its drive's root folder.
    std::optional<std::string> resolve_host_path(const common::guest_path &path, bool *is_root = nullptr);

    // The pool of the descriptors of files opened with pooled_descriptor_mode.
    host_descriptor_pool &descriptor_pool() { return *descriptors_; }

protected:
    struct drive_slot {
        drive record;
        bool mounted = false;
    };

    // The mounted slot of the path's drive letter, or null.
    drive_slot *slot_of(const common::guest_path &path);
    bool mount_slot(drive_number drv, drive_media media, std::uint32_t attrib, const std::string &host_folder);

    // Host spellings found by case-insensitive mapping, by drive and folded guest
    // text. An entry is used only while its host path exists, and the whole cache
    // is dropped when a drive, the device or the OS version changes.
    std::optional<std::string> cached_mapping(const std::u16string &key);
    void remember_mapping(std::u16string key, std::string host);
    void forget_mappings();

    std::mutex mount_lock_;
    std::mutex mapping_lock_;
    std::unordered_map<std::u16string, std::string> mappings_;
    std::string firmware_code_;
    epocver epoc_version_;
    std::array<drive_slot, drive_count> drive_slots_;
    // Guards the watcher and the watch lists: unwatch is asked outside io_system's lock.
    std::mutex watch_lock_;
    std::unique_ptr<common::directory_watcher> watcher_;
    std::map<std::int32_t, std::vector<std::int64_t>> drive_watches_;
    std::shared_ptr<host_descriptor_pool> descriptors_;
};

std::shared_ptr<abstract_file_system> create_physical_file_system(epocver version, const std::string &firmware_code);

// Replaces the EKA1 folder names "\system\libs" and "\system\programs" right after
// the drive by "\sys\bin", comparing only those leading units.
common::guest_path alias_eka1_folders(const common::guest_path &path);
// Whether alias_eka1_folders changes the path.
bool names_eka1_folder(const common::guest_path &path);

} // namespace ulmaro
