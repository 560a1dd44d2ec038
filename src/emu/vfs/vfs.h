#pragma once

// The objects of the guest's storage: files, directories and drives handed out
// by the file systems, the entry record, and the interface every file system
// implements so that io_system can ask them in turn.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/directory_watcher.h"
#include "common/epocver.h"
#include "common/path.h"

namespace ulmaro {

namespace loader {
class guest_memory;
}

enum drive_number : std::int32_t {
    drive_a = 0,
    drive_c = 2,
    drive_d = 3,
    drive_e = 4,
    drive_z = 25,
    drive_count = 26,
};

// Values other than these pass through the file systems unchanged.
enum class drive_media : std::int32_t {
    none = 0,
    physical = 2,
    rom = 4,
};

enum class drive_action : std::int32_t {
    mount = 0,
    unmount = 1,
};

enum class io_component_type : std::int32_t {
    file = 0,
    dir = 1,
    drive = 2,
};

// Directory filters and drive attributes.
enum io_attrib : std::uint32_t {
    include_file = 0x1,
    include_dir = 0x2,
    write_protected = 0x8,
    internal = 0x10,
    removable = 0x20,
    filter_uid = 0x40,
};

// Guest file mode bits.
enum guest_file_mode : std::uint32_t {
    read_mode = 0x100,
    write_mode = 0x200,
    append_mode = 0x400,
    bin_mode = 0x800,
    // Only the ROM file system reads it: a host copy of a ROM file whose size differs wins.
    prefer_host_mode = 0x1000,
    // A host file held open for the guest: its host descriptor is one of a pool's, given back
    // while the file is idle and taken again on its next use.
    pooled_descriptor_mode = 0x2000,
};

enum class file_seek_mode : std::int32_t {
    beg = 0,
    cur = 1,
    end = 2,
    address = 3, // to a ROM address; only ROM files honour it
};

struct io_component {
    std::uint32_t attribute = 0;
    io_component_type type;

    io_component(io_component_type type, std::uint32_t attribute)
        : attribute(attribute)
        , type(type) {}
    io_component(const io_component &) = default;
    io_component &operator=(const io_component &) = default;
    virtual ~io_component() = default;
};

class file : public io_component {
public:
    file()
        : io_component(io_component_type::file, 0) {}

    virtual std::uint64_t write(const void *data, std::uint32_t size, std::int32_t count) = 0;
    virtual std::uint64_t read(void *buf, std::uint32_t size, std::int32_t count) = 0;
    virtual std::int32_t file_mode() const = 0;
    virtual common::guest_path file_name() const = 0;
    // The position is unchanged.
    virtual std::uint64_t size() = 0;
    // The new position, or -1.
    virtual std::int64_t seek(std::int64_t offset, file_seek_mode mode) = 0;
    virtual std::uint64_t tell() = 0;
    virtual bool close() = 0;
    virtual std::string status_text() { return "no"; }
    virtual bool is_in_rom() const { return false; }
    virtual std::uint32_t rom_address() const { return 0; }
    virtual bool resize(std::uint64_t new_size) = 0;
    // False when what was written could not all be stored (and close() then too).
    virtual bool flush() { return true; }
    // Open and not at its end.
    virtual bool valid() = 0;
    // Whether the host file it opened was removed or replaced by another under its name while
    // the file did not hold it open: it then neither reads nor writes.
    virtual bool lost() const { return false; }
    // The host's error number (ENOSPC, EFBIG, EIO...) of the last write, flush or close that
    // failed; 0 when none did.
    virtual int last_error() const { return 0; }
    // The bytes the host file held that opening it emptied (a write mode without read); 0 for
    // files of other modes or kinds.
    virtual std::uint64_t bytes_emptied() const { return 0; }
    // Microseconds since 1 January of year 0.
    virtual std::uint64_t last_modified() = 0;

    // Reads at a position and leaves the file where it was, also when the read fails.
    std::uint64_t read_at(std::uint64_t position, void *buf, std::uint32_t size, std::uint32_t count);
};

struct entry_info {
    std::uint32_t attribute = 0;
    std::uint32_t raw_attribute = 0;
    bool has_raw_attribute = false;
    common::guest_path name;
    common::guest_path full_path;
    io_component_type type = io_component_type::file;
    std::uint64_t size = 0;
    std::uint64_t last_write = 0;
    // The host file or folder behind the entry, on a drive of host folders; empty otherwise.
    std::string host_path;
};

class directory : public io_component {
public:
    explicit directory(std::uint32_t attribute)
        : io_component(io_component_type::dir, attribute) {}

    virtual std::optional<entry_info> get_next_entry() = 0;
    // What the next get_next_entry will answer, without consuming it.
    virtual std::optional<entry_info> peek_next_entry() = 0;
};

// The most a drive says it has free while the host has more: the file server's fixed figure
// of old, which a guest that keeps it in 32 bits still holds.
inline constexpr std::uint64_t nominal_free_room = std::uint64_t{1} << 30;
// What the host's file system keeps free whatever guests and content write to the drives.
inline constexpr std::uint64_t host_reserve = std::uint64_t{64} << 20;

// The room of a drive. A drive is a host folder: it has taken what the regular files below it
// occupy on the host (their allocated blocks, so a sparse file takes only what it holds), and it
// has free what the host's file system has free less host_reserve, no more than
// nominal_free_room; its size is what it took plus that. What a drive holds never makes it read
// full while the host has room. A drive the user gave a size (a memory card of mmc-size-mb) has
// that size, and free what its files leave of it, no more than the host has.
struct drive_space {
    std::uint64_t used = 0;
    std::uint64_t host_free = 0;
    std::optional<std::uint64_t> set_size;

    // What the drive may still take as the host and its set size allow, leaving keep_free on
    // the host's file system.
    std::uint64_t room(std::uint64_t keep_free) const {
        const std::uint64_t host = host_free > keep_free ? host_free - keep_free : 0;
        return set_size ? std::min(host, *set_size > used ? *set_size - used : 0) : host;
    }
    // The guest's figures.
    std::uint64_t free() const { return std::min(room(host_reserve), set_size ? UINT64_MAX : nominal_free_room); }
    std::uint64_t size() const { return set_size ? *set_size : used + free(); }
};

struct drive : io_component {
    common::guest_path root;  // lower-case letter and ':'
    std::string real_path;    // host folder, ending with '/'
    drive_media media = drive_media::none;

    drive()
        : io_component(io_component_type::drive, 0) {}
};

// Three UIDs; 0 matches any.
struct uid_triple {
    std::uint32_t uid1 = 0;
    std::uint32_t uid2 = 0;
    std::uint32_t uid3 = 0;
};

// A file system answers a request that is not its own with the operation's
// negative answer, so that io_system asks the next one.
class abstract_file_system {
public:
    virtual ~abstract_file_system() = default;

    virtual bool exists(const common::guest_path &path) = 0;
    virtual bool move(const common::guest_path &from, const common::guest_path &to) = 0;
    virtual bool mount_volume(drive_number drv, drive_media media, std::uint32_t attrib,
        const std::string &host_folder) = 0;
    virtual bool unmount(drive_number drv) = 0;
    virtual std::unique_ptr<file> open_file(const common::guest_path &path, std::uint32_t mode) = 0;
    virtual std::unique_ptr<directory> open_directory(const common::guest_path &path, uid_triple uids,
        std::uint32_t attrib) = 0;
    virtual std::optional<common::guest_path> rom_entry_name_by_address(const common::guest_path &dir,
        std::uint32_t address) = 0;
    virtual std::optional<ulmaro::entry_info> entry_info(const common::guest_path &path) = 0;
    // 3 when the path names an entry of the ROM image, 2 when not; file systems without a ROM answer 0.
    virtual std::int32_t is_entry_in_rom(const common::guest_path &path) = 0;
    // in_use is set when the entry was not removed because open files hold it.
    virtual bool remove_entry(const common::guest_path &path, bool &in_use) = 0;
    virtual bool make_dir(const common::guest_path &path) = 0;
    virtual bool make_dirs(const common::guest_path &path) = 0;
    virtual std::optional<drive> drive_info(drive_number drv) = 0;
    virtual void set_firmware_code(const std::string &code) = 0;
    virtual void set_epoc_version(epocver version) = 0;
    virtual std::optional<std::string> host_path_of(const common::guest_path &path) = 0;
    // A watch id of this file system, or -1.
    virtual std::int64_t watch_directory(const common::guest_path &path, common::directory_watch_callback callback,
        void *userdata, std::uint32_t events) = 0;
    virtual bool unwatch(std::int64_t id) = 0;
    // True when the file system keeps the memory to read guest bytes through.
    virtual bool set_memory_system(loader::guest_memory *memory) = 0;
    virtual void reserved_hook() {}
};

} // namespace ulmaro
