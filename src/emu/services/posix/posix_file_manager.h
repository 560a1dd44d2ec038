#pragma once

// The descriptor table of an EKA1 process's POSIX server: the guest C library's integer file
// descriptors onto open files of the virtual file system. Descriptor d names slot d - 1; slots
// may share one open file description (after dup and dup2), and with it the file's position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/path.h"

namespace ulmaro {
class file;
class io_system;
namespace kernel {
class state_archive;
}
} // namespace ulmaro

namespace ulmaro::service {

// Guest errno values, numbered as in traditional Unix.
enum posix_errno : std::int32_t {
    posix_enoent = 2,
    posix_eio = 5,
    posix_ebadf = 9,
    posix_eacces = 13,
    posix_efault = 14,
    posix_eexist = 17,
    posix_enotdir = 20,
    posix_eisdir = 21,
    posix_einval = 22,
    posix_emfile = 24,
};

inline constexpr std::size_t posix_max_descriptors = 0x8000;

// The guest's stat record.
struct posix_stat {
    std::uint16_t drive;
    std::uint16_t reserved0;
    std::uint32_t mode;
    std::uint16_t links;
    std::uint16_t reserved1[2];
    std::uint16_t rdev;
    std::uint32_t size;
    std::uint32_t access_time;
    std::uint32_t reserved2;
    std::uint32_t modify_time;
    std::uint32_t reserved3;
    std::uint32_t change_time;
    std::uint32_t reserved4;
    std::uint32_t block_size;
    std::uint32_t blocks;
    std::uint32_t reserved5[2];
};
static_assert(sizeof(posix_stat) == 60);
static_assert(offsetof(posix_stat, mode) == 4);
static_assert(offsetof(posix_stat, links) == 8);
static_assert(offsetof(posix_stat, rdev) == 14);
static_assert(offsetof(posix_stat, size) == 16);
static_assert(offsetof(posix_stat, access_time) == 20);
static_assert(offsetof(posix_stat, modify_time) == 28);
static_assert(offsetof(posix_stat, change_time) == 36);
static_assert(offsetof(posix_stat, block_size) == 44);
static_assert(offsetof(posix_stat, blocks) == 48);

class posix_file_manager {
public:
    struct open_file_description {
        std::shared_ptr<file> handle;
        bool readable = false;
        bool writable = false;
    };

    // One non-empty slot as a snapshot keeps it.
    struct saved_file {
        // The lowest slot holding the same description.
        std::uint64_t first_slot = 0;
        common::guest_path path;
        std::uint32_t mode = 0;
        std::uint64_t position = 0;
        bool readable = false;
        bool writable = false;
    };

    explicit posix_file_manager(io_system *io);
    ~posix_file_manager();
    posix_file_manager(const posix_file_manager &) = delete;
    posix_file_manager &operator=(const posix_file_manager &) = delete;

    // The lowest free descriptor, growing the table by one slot when none is free; 0 when all
    // 32,768 slots are in use.
    std::int32_t find_free_descriptor();
    // Each operation sets err to a guest errno value, 0 on success.
    std::int32_t open(const common::guest_path &path, std::uint32_t mode, bool readable, bool writable,
        std::int32_t &err);
    void close(std::int32_t fd, std::int32_t &err);
    std::uint32_t read(std::int32_t fd, std::uint32_t count, std::uint8_t *buffer, std::int32_t &err);
    std::uint32_t write(std::int32_t fd, std::uint32_t count, const std::uint8_t *buffer, std::int32_t &err);
    std::uint64_t seek(std::int32_t fd, std::int32_t offset, std::int32_t whence, std::int32_t &err);
    std::uint64_t tell(std::int32_t fd, std::int32_t &err);
    std::optional<std::int32_t> dup(std::int32_t fd, std::int32_t &err);
    // The errno value itself, 0 on success.
    std::int32_t dup2(std::int32_t old_fd, std::int32_t new_fd);
    void stat(const common::guest_path &path, posix_stat &record, std::int32_t &err);
    void fstat(std::int32_t fd, posix_stat &record, std::int32_t &err);

    // Saves or restores the table as one archive value: a list with one element per slot.
    void snapshot_state(kernel::state_archive &archive);

    std::size_t slot_count() const { return slots.size(); }
    // The description of a valid descriptor, or null.
    const open_file_description *description(std::int32_t fd) const;

private:
    bool valid(std::int32_t fd) const;
    // Empties every slot; descriptions whose last slot goes close their files.
    void release_all();

    std::vector<std::shared_ptr<open_file_description>> slots;
    io_system *io;
};

} // namespace ulmaro::service
