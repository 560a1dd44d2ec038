#pragma once

// The guest's single door to storage: an ordered table of file systems asked in
// turn, the drive-change callbacks, and the rollback journal.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/drive_lookup.h"
#include "vfs/drive_usage.h"
#include "vfs/vfs.h"

namespace ulmaro {

class journal;

using drive_change_callback = std::function<void(void *userdata, drive_number drv, drive_action action)>;

class io_system final : public utils::drive_lookup {
public:
    io_system();
    ~io_system();
    io_system(const io_system &) = delete;
    io_system &operator=(const io_system &) = delete;

    void init();
    void shutdown();

    // Ids start at 1 and are never reused.
    std::uint64_t add_file_system(std::shared_ptr<abstract_file_system> fs);
    bool remove_file_system(std::uint64_t id);

    bool path_exists(const common::guest_path &path) override;
    std::optional<common::guest_path> first_entry_matching(const common::guest_path &pattern) override;
    std::unique_ptr<file> open_path(const common::guest_path &path, std::uint32_t mode);
    std::unique_ptr<directory> open_directory(const common::guest_path &path, uid_triple uids = {},
        std::uint32_t attrib = 0);
    bool move_entry(const common::guest_path &from, const common::guest_path &to);
    std::optional<ulmaro::entry_info> entry_info(const common::guest_path &path);
    bool is_dir(const common::guest_path &path);
    std::optional<common::guest_path> rom_entry_name_by_address(const common::guest_path &dir,
        std::uint32_t address);
    bool is_entry_in_rom(const common::guest_path &path);
    // in_use, when given, is set when open files held the entry and it was not removed.
    bool remove_entry(const common::guest_path &path, bool *in_use = nullptr);
    bool make_dir(const common::guest_path &path);
    bool make_dirs(const common::guest_path &path);
    std::optional<drive> drive_info(drive_number drv);
    // The host folders of the mounted drives that are host folders (with `writable_only`, of
    // those that are neither ROM nor write-protected).
    std::vector<common::host_path> drive_folders(bool writable_only = false);
    // The drive's room (drive_space); nothing for a drive that is not mounted. A drive of the
    // ROM, or one that is write-protected, has nothing free. The figure of what the drive's files
    // take is kept up to date without walking the drive on the asking thread (drive_usage); with
    // `fresh`, as an install or a copy onto the drive asks, a drive of a set size, whose room
    // that figure bounds, is walked now.
    std::optional<drive_space> space_of(drive_number drv, bool fresh = true);
    // The file at the path changes its size from `from` to `to` bytes: nothing when its drive
    // and the host have room for the growth (which is then counted, as a shrink always is),
    // else what the drive needed and had free. Paths off the drives always have room.
    std::optional<room_refusal> resize_room(const common::guest_path &path, std::uint64_t from, std::uint64_t to);
    // What a removable drive (a memory card) holds, as the user set it; 0 for no set size.
    void set_memory_card_size(std::uint64_t bytes);
    // The figures of the drives' room; tests put their own host in through it.
    drive_usage &usage() { return usage_; }
    std::optional<std::string> host_path_of(const common::guest_path &path);

    // Announces the change to the drive-change callbacks when a file system accepted it.
    bool mount_host_dir(drive_number drv, drive_media media, std::uint32_t attrib, const std::string &host_folder);
    bool unmount(drive_number drv);

    // The answering file system's id in the upper 32 bits, its own watch id below; -1 when none watches.
    std::int64_t watch_directory(const common::guest_path &path, common::directory_watch_callback callback,
        void *userdata, std::uint32_t events);
    bool unwatch_directory(std::int64_t id);

    void set_firmware_code(const std::string &code);
    void set_epoc_version(epocver version);
    // True when at least one file system keeps the memory.
    bool set_memory_system(loader::guest_memory *memory);
    void run_reserved_hooks();

    // Ids are 1-based positions in the list; a freed id is handed out again.
    std::uint64_t register_drive_change_callback(drive_change_callback callback, void *userdata);
    bool unregister_drive_change_callback(std::uint64_t id);

    ulmaro::journal &journal() { return *journal_; }

private:
    // Asks the file systems in id order until one gives a wanted answer.
    template <typename Result, typename Ask, typename Wanted>
    Result first_answer(Result none, Ask ask, Wanted wanted);

    // Called with access_lock held; releases it around each callback.
    void notify_drive_change(std::unique_lock<std::mutex> &lock, drive_number drv, drive_action action);

    // The drive of a path's letter, when it is a writable host drive.
    std::optional<std::pair<drive_number, drive>> writable_drive_of(const common::guest_path &path);

    drive_usage usage_;
    std::atomic<std::uint64_t> memory_card_size_{0};

    std::unique_ptr<ulmaro::journal> journal_;
    std::map<std::uint64_t, std::shared_ptr<abstract_file_system>> file_systems_;
    std::mutex access_lock_;
    std::atomic<std::uint64_t> last_id_{0};
    std::vector<std::pair<drive_change_callback, void *>> drive_change_callbacks_;
};

} // namespace ulmaro
