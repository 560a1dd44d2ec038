#pragma once

// Host file operations on host paths, and the case-insensitive mapping of guest names onto the
// case-sensitive host tree through a process-wide cache of folder listings. Every function here
// that makes, removes or renames an entry carries that change into the cached listing of its
// folder, so lookups never see a stale listing of a change the system made itself, and files
// made one after another in one folder cost one listing of it in all; a change by another
// program is seen once the folder's modification time moves.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {

enum class file_type : std::int32_t {
    missing = 0,
    other = 1,
    regular = 3,
    directory = 4,
};

// Size in bytes, or -1 when the status query fails.
std::int64_t file_size(const host_path &path);
file_type get_file_type(const host_path &path);
// True when the path's type code equals the wanted one; the code found goes through found.
bool is_file(const std::string &path, std::int32_t wanted_type, std::int32_t *found = nullptr);
bool exists(const host_path &path);
bool is_dir(const host_path &path);
// Truncates or extends the file; 0 on success, -2 on failure.
int resize(const host_path &path, std::uint64_t size);
// Removes a file or an empty folder.
bool remove(const host_path &path);
// Modification time in guest time (microseconds since year 0, whole seconds); -1 on failure.
std::int64_t get_last_modified_since_0ad(const std::string &path);
// What one status query tells of an entry: its type, its size in bytes and its modification
// time as get_last_modified_since_0ad gives it. Nothing when the query fails.
struct entry_status {
    file_type type = file_type::missing;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};
std::optional<entry_status> get_entry_status(const host_path &path);
// The space an unprivileged writer may still take on the file system a path lies on, which file
// system that is (its device number: paths of one file system share their space), and its
// block size.
struct volume_space {
    std::uint64_t device = 0;
    std::uint64_t available = 0;
    // The size of the blocks the file system allocates.
    std::uint64_t block = 4096;
};
// Nothing when the path's file system cannot be asked (the path missing, a content URI).
std::optional<volume_space> free_space(const host_path &path);
// Creates one folder (mode 0775); the outcome is not reported.
void create_directory(const host_path &path);
// Creates every missing folder along the path; nothing reported.
void create_directories(const host_path &path);
bool get_current_directory(host_path &out);
bool set_current_directory(const host_path &path);
// Whether the host file system under the path ignores case: never on this host.
bool is_case_insensitive_fs(const host_path &path);
// fopen; a file a stream for writing or appending makes joins its folder's cached listing.
std::FILE *open_c_file(const host_path &path, const char *mode);

// Why a file was not opened or read as a regular file.
enum class file_refusal {
    none,
    // Missing, or the open or a read failed.
    unreadable,
    // A folder, FIFO, device or socket (after links are followed).
    not_regular,
    // Longer than the caller takes for its kind.
    too_large,
};

// A regular file open for reading, and its size when it was opened; closed with the object.
class regular_file {
public:
    regular_file() = default;
    regular_file(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~regular_file();
    regular_file(regular_file &&other) noexcept;
    regular_file &operator=(regular_file &&other) noexcept;
    regular_file(const regular_file &) = delete;
    regular_file &operator=(const regular_file &) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    file_refusal refusal() const { return refusal_; }
    // Hands the descriptor over to the caller, who closes it.
    int release();

    static regular_file refused(file_refusal why);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    file_refusal refusal_ = file_refusal::none;
};

// Opens a file for reading only when it is a regular file once links are followed: its status
// is read before it is opened, the open cannot block (a plain open of a FIFO waits for a writer,
// and a device may), and the open descriptor must still be that regular file. Every file the
// user hands the core (content, a card's files, shortcuts, firmware, settings) is opened so.
// Without follow_links, a path that is itself a symbolic link is refused as not regular: a
// file found inside content is opened so, since a link there may point anywhere on the host.
regular_file open_regular_file(const host_path &path, bool follow_links = true);
// True when the path itself is a symbolic link.
bool is_symbolic_link(const host_path &path);
// The bytes the regular files below a folder occupy on the host, their allocated blocks (a
// sparse file counts what it holds, a file of several names counts at each), its symbolic links
// not followed; nothing once `stop` is set while it walks. 0 for a folder that cannot be listed.
// Its cost is one status query per entry below the folder, and memory for the names of the
// folders not yet listed.
std::optional<std::uint64_t> folder_allocated_bytes(const host_path &folder, const std::atomic<bool> *stop = nullptr);
// The bytes a file takes on the host: its allocated blocks; 0 for what is not a regular file.
std::uint64_t allocated_bytes(const host_path &path);
// Reads up to `size` bytes from the start of a regular file, without a stream; the count read,
// 0 when it does not open.
std::size_t read_file_head(const host_path &path, void *out, std::size_t size);
// Appends everything from the stream's position to its end; false on a read error (what was
// read before it stays appended).
bool read_rest(std::FILE *in, std::string &out);
// The whole content of a regular file of at most max_size bytes (its size when it was opened;
// bytes it gains meanwhile are not read), or nothing, with the reason when `why` is given.
std::optional<std::string> read_whole_file(const host_path &path, std::uint64_t max_size,
    file_refusal *why = nullptr);
// The most a text file the core reads from its data folder (settings, device and application
// lists, bindings, panic texts, shaders) may take: they hold kilobytes, and a hand-edited one
// may grow, but never to this.
inline constexpr std::uint64_t max_text_file_bytes = std::uint64_t{4} << 20;

// Copies the bytes of a regular file (opened as open_regular_file does), up to the size it had
// when the copy began. Never onto the source itself (same device and inode, under any name),
// and onto an existing destination only when overwrite is set.
bool copy_file(const host_path &source, const host_path &destination, bool overwrite);
// Renames, or, when the rename fails (across file systems), copies beside the destination,
// renames the copy over it and removes the source; a failed copy leaves the destination as it
// was.
bool move_file(const host_path &source, const host_path &destination);

// std::rename, with the cached listings of both folders carried across it.
bool rename_entry(const host_path &source, const host_path &destination);
// Writes the bytes of an open regular file, up to its size when it was opened, keeping its
// holes, to a file made for them (replace: or truncated, when it exists); false, errno telling
// why, when it fails.
bool copy_open_file(const regular_file &in, const host_path &destination, bool replace);

class file_transaction;

using folder_copy_progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using folder_copy_cancel = std::function<bool()>;

enum folder_copy_flags : std::uint32_t {
    // Destination names are lower-cased (in place when source and destination are the same).
    folder_copy_lowercase = 1,
    // Files that already exist at the destination are kept, not overwritten.
    folder_copy_keep_existing = 2,
    // Files are moved (renamed where the file system allows it) instead of copied; the source's
    // folders stay, emptied of their files.
    folder_copy_move = 4,
};

// Copies a folder tree of regular files and folders: a symbolic link inside it is skipped, with
// a log line, and anything else that is neither stops the copy. The copy goes through a
// transaction (common/file_transaction.h): the caller's, which it then commits or abandons with
// whatever else it holds, or one of its own (without a journal), committed at the end. Stops
// with false at the first failed copy, rename or unreadable folder, its own transaction
// abandoned so that nothing it did stays; cancellation abandons its own transaction too and
// ends with true, or, with the caller's transaction, ends with false and leaves it to the
// caller to abandon.
bool copy_folder(const host_path &source, const host_path &destination, std::uint32_t flags,
    const folder_copy_progress &progress = {}, const folder_copy_cancel &cancel = {},
    file_transaction *transaction = nullptr);
// The same, with destination names mapped case-insensitively onto what already exists.
bool copy_folder_mapped(const host_path &source, const host_path &destination, std::uint32_t flags,
    const folder_copy_progress &progress = {}, const folder_copy_cancel &cancel = {},
    file_transaction *transaction = nullptr);
// Removes a folder and everything below it; true when the folder is gone at the end.
bool delete_folder(const host_path &path);

// Drops every cached listing: for changes made behind these functions that must be seen at once.
void flush_dir_cache();

// The host spelling of the entry of the folder whose name equals the given one ignoring case,
// or empty. wanted_type: 0 any, 4 a folder, anything else a non-folder. When several host names
// fold alike, the one the host listed first is found.
std::string find_entry_ignore_case(const host_path &directory, const guest_path &name, std::int32_t wanted_type);

// Resolves a guest path without a drive under a host root one component at a time, taking the
// exact spelling when it exists and else the host's spelling of a case-insensitive match;
// missing components keep the guest's spelling, and from a component holding '*' or '?' on the
// rest is passed through. Throws std::invalid_argument("guest mapping requires a path without
// a drive") for a path with a drive, std::range_error for an unpaired surrogate. ".."
// components are not refused here: outside names go through checked_map_guest_path_to_host
// (common/checked_join.h).
host_path map_guest_path_to_host(const host_path &root, const guest_path &path);

} // namespace ulmaro::common
