#pragma once

// The server objects behind file and directory handles. A node owns one open entry of the
// virtual file system; several handles (duplicates, mappings, other servers) may share it and
// so share one file position. The server counts, per path, the holds of the process that owns
// the path's sharing state, which decides whether another process may open it.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/path.h"
#include "utils/ref_count_object.h"

namespace ulmaro {

class directory;
class file;
class fs_server;
class io_system;
struct io_component;

// Guest open mode bits of the opening requests.
inline constexpr std::uint32_t fs_share_mask = 3;
inline constexpr std::uint32_t fs_share_exclusive = 0;
inline constexpr std::uint32_t fs_share_readers_only = 1;
inline constexpr std::uint32_t fs_open_write = 0x200;

// File modes of the virtual file system that nodes open with.
inline constexpr std::uint32_t vfs_mode_read = 0x900;
inline constexpr std::uint32_t vfs_mode_read_write = 0xB00;
inline constexpr std::uint32_t vfs_mode_overwrite = 0xA00;

// The sharing state of a path with open nodes. Only the owner's holds are counted; another
// process's opens succeed or fail against it and leave no trace.
struct file_attrib {
    static constexpr std::uint32_t flag_exclusive = 1;

    std::uint32_t flags = 0;
    std::uint64_t owner_uid = 0;
    std::int32_t holders = 0;

    void add_holder(std::uint64_t uid);
    // False when another process owns the state.
    bool claim_exclusive(std::uint64_t uid);
    void remove_holder(std::uint64_t uid);
};

class fs_node : public epoc::ref_count_object {
public:
    // What a node saved by a snapshot reopens after the load.
    struct reopen_info {
        common::guest_path path;
        std::uint32_t mode = 0;
        std::uint64_t position = 0;
    };

    fs_node() = default;
    // A temporary file's path goes to the server's list of files to remove.
    ~fs_node() override;

    // Drops the hold that went with this reference, then the reference.
    void release() override;
    void snapshot_state(kernel::state_archive &archive) override;
    // The file closes while the object is kept for a snapshot.
    void free_resources() override;
    void forget_resources() override;
    // After a load: the saved file opens again at its saved mode and position.
    void reopen_from_snapshot(io_system *io);

    // The open entry when it is a file, or a directory; null otherwise.
    file *get_file() const;
    directory *get_directory() const;

    std::unique_ptr<io_component> vfs_node;
    fs_server *server = nullptr;
    std::uint32_t open_mode = 0;
    std::uint32_t vfs_mode = 0;
    std::uint8_t temporary = 0;
    std::uint64_t owner_uid = 0;
    std::optional<reopen_info> reopen;

private:
    // Closes the file, a temporary one noted for removal at the server's end.
    void close_entry();
};

// The mode a file reopens with so that reopening never truncates it.
std::uint32_t reopen_mode_of(std::uint32_t vfs_mode);

// Opens the file of a node in the virtual file system mode: a guest may hold any number of files
// open, so their host descriptors come from the pool bounded by the host's limit.
std::unique_ptr<file> open_node_file(io_system &io, const common::guest_path &path, std::uint32_t mode);

}  // namespace ulmaro
