#include "common/host_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/cvt.h"
#include "common/dir_iterator.h"
#include "common/file_transaction.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/time.h"

namespace ulmaro::common {

namespace {

struct dir_listing {
    std::uint64_t mtime_ns = 0;
    // Guest-style keys, so host names that differ only in case fall onto one entry.
    std::map<guest_path, std::string> entries;
    // Some host name folds like another and is hidden behind it: removing the one kept would
    // bring the other forward, which only a new listing finds.
    bool hides_names = false;
    // Where the folder stands in the order of use.
    std::list<std::string>::iterator use;
};

// The most the cached listings hold together, counting each listing and each name in it, some
// 200 bytes each (some 3 MiB in all); past it the listings used longest ago are dropped, but
// never those of the folder being looked in and the folders above it, so that a folder of more
// names than the bound is not listed again at each look-up below it. The cache so holds at most
// this, besides the listings of one path's folders; callers that look up many names look them
// up folder by folder, which lists each folder once. Listings of folders removed behind these
// functions stay until they are dropped.
constexpr std::size_t max_cached_items = std::size_t{1} << 14;

std::mutex dir_listing_cache_mutex;
// By folder, spelled without separators at the end.
std::map<std::string, dir_listing> dir_listing_cache;
// The folders of the cache, the one used last first.
std::list<std::string> dir_listing_uses;
std::size_t dir_listing_cached_items = 0;

bool status_of(const host_path &path, struct stat64 &st) {
    return stat64(path.c_str(), &st) == 0;
}

bool is_dot_entry(const std::string &name) {
    return name == "." || name == "..";
}

std::uint64_t mtime_ns_of(const struct stat64 &st) {
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL
        + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// The cache's key of a folder: one spelling with and without a separator at the end.
std::string listing_key(const std::string &folder) {
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/') {
        end--;
    }
    return folder.substr(0, end);
}

// Adds a host name to a listing; false when the guest cannot spell it.
bool add_listed_name(dir_listing &listing, const std::string &name) {
    try {
        // emplace keeps the name listed first when two fold alike.
        const auto [at, added] = listing.entries.emplace(guest_path(std::string_view(name)), name);
        if (!added && at->second != name) {
            listing.hides_names = true;
        }
        return added;
    } catch (const std::range_error &) {
        // A host name that is not UTF-8 cannot be spelled by the guest.
        return false;
    }
}

dir_listing list_directory(const host_path &directory, std::uint64_t mtime_ns) {
    dir_listing listing;
    listing.mtime_ns = mtime_ns;
    const auto iterator = make_directory_iterator(directory);
    dir_entry entry;
    while (iterator->next_entry(entry) == 0) {
        add_listed_name(listing, entry.name.string());
    }
    return listing;
}

// Drops a folder's listing; the cache's lock is held.
void forget_listing(std::map<std::string, dir_listing>::iterator listing) {
    dir_listing_cached_items -= 1 + listing->second.entries.size();
    dir_listing_uses.erase(listing->second.use);
    dir_listing_cache.erase(listing);
}

// Marks a listing used last.
void touch_listing(dir_listing &listing) {
    dir_listing_uses.splice(dir_listing_uses.begin(), dir_listing_uses, listing.use);
}

// Whether the folder of the key is the folder in use or one above it.
bool holds_folder(const std::string &key, const std::string &in_use) {
    return in_use.compare(0, key.size(), key) == 0
        && (in_use.size() == key.size() || key.back() == '/' || in_use[key.size()] == '/');
}

// Drops the listings used longest ago while the cache holds more than it may, but not those of
// the folder in use and the folders above it.
void keep_within_bound(const std::string &in_use) {
    auto oldest = dir_listing_uses.end();
    while (dir_listing_cached_items > max_cached_items && oldest != dir_listing_uses.begin()) {
        --oldest;
        if (holds_folder(*oldest, in_use)) {
            continue;
        }
        const auto dropped = oldest++;
        forget_listing(dir_listing_cache.find(*dropped));
    }
}

// Drops the listings of a folder and of every folder below it, which a removal or a rename of
// the folder makes stale.
void forget_listings_below(const host_path &folder) {
    const std::string key = listing_key(folder.string());
    const std::lock_guard lock(dir_listing_cache_mutex);
    if (const auto own = dir_listing_cache.find(key); own != dir_listing_cache.end()) {
        forget_listing(own);
    }
    const std::string below = key == "/" ? key : key + "/";
    for (auto it = dir_listing_cache.lower_bound(below);
         it != dir_listing_cache.end() && it->first.compare(0, below.size(), below) == 0;) {
        forget_listing(it++);
    }
}

bool is_folder_entry(const host_path &path) {
    struct stat64 st;
    return lstat64(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One change this program makes to a name of a folder (a file or folder made, removed or
// renamed), carried into the folder's cached listing instead of dropping it: files made one
// after another in one folder then cost one listing of it, not one each. The listing is carried
// only when it was current just before the change (the folder's time unchanged since it was
// taken); otherwise someone else changed the folder meanwhile, and the listing is dropped.
class name_change {
public:
    explicit name_change(const host_path &entry) {
        if (entry.is_content_uri()) {
            return;
        }
        const std::string text = listing_key(entry.string());
        const std::size_t slash = text.rfind('/');
        if (slash == std::string::npos) {
            return;
        }
        name_ = text.substr(slash + 1);
        folder_ = text.substr(0, slash + 1);
        key_ = listing_key(folder_);
        const std::lock_guard lock(dir_listing_cache_mutex);
        const auto cached = dir_listing_cache.find(key_);
        if (cached == dir_listing_cache.end()) {
            return;
        }
        struct stat64 st;
        if (name_.empty() || is_dot_entry(name_) || !status_of(host_path(folder_), st)
            || mtime_ns_of(st) != cached->second.mtime_ns) {
            forget_listing(cached);
            return;
        }
        carried_ = true;
    }

    // Whether the folder has a listing to carry the change into.
    bool carried() const { return carried_; }

    // After the change: the name is in the folder now, or gone from it.
    void done(bool present) {
        if (!carried_) {
            return;
        }
        const std::lock_guard lock(dir_listing_cache_mutex);
        const auto cached = dir_listing_cache.find(key_);
        if (cached == dir_listing_cache.end()) {
            return;
        }
        struct stat64 st;
        if (!status_of(host_path(folder_), st)) {
            forget_listing(cached);
            return;
        }
        dir_listing &listing = cached->second;
        listing.mtime_ns = mtime_ns_of(st);
        if (present) {
            touch_listing(listing);
            if (add_listed_name(listing, name_)) {
                dir_listing_cached_items++;
                keep_within_bound(key_);
            }
            return;
        }
        try {
            const auto found = listing.entries.find(guest_path(std::string_view(name_)));
            if (found == listing.entries.end() || found->second != name_) {
                return;
            }
            if (listing.hides_names) {
                forget_listing(cached);
                return;
            }
            listing.entries.erase(found);
            dir_listing_cached_items--;
        } catch (const std::range_error &) {
        }
    }

private:
    std::string folder_;
    std::string name_;
    std::string key_;
    bool carried_ = false;
};

class folder_copy {
public:
    folder_copy(const host_path &source, const host_path &destination, bool map_names, std::uint32_t flags,
        const folder_copy_progress &progress, const folder_copy_cancel &cancel)
        : source_(source)
        , destination_(destination)
        , same_(source.string() == destination.string())
        , map_names_(map_names)
        , flags_(flags)
        , progress_(progress)
        , cancel_(cancel) {
    }

    bool run(file_transaction *given) {
        if (!exists(source_)) {
            return false;
        }
        if (progress_) {
            walk(true, nullptr);
        }
        file_transaction own;
        file_transaction &used = given ? *given : own;
        const std::string failed_before = used.failure();
        if (!walk(false, &used)) {
            if (used.failure() != failed_before) {
                LOG_ERROR(common, "Copying {} stopped: {}", source_.string(), used.failure());
            }
            return false;
        }
        if (cancelled()) {
            // A caller's transaction holds only part of the tree: it is the caller's to abandon,
            // and must not be taken for a whole copy and committed.
            if (given) {
                LOG_WARN(common, "Copying {} was cancelled", source_.string());
                return false;
            }
            own.abandon();
            return true;
        }
        return given || own.commit();
    }

private:
    bool cancelled() const { return cancel_ && cancel_(); }

    // The names a target folder holds, listed once when the copy enters it and kept up to date
    // as it copies: mapping each copied name by listing the folder again would make a copy of
    // N files into one folder cost N listings of it.
    struct folder_names {
        // The first spelling listed for each guest key, as find_entry_ignore_case keeps it.
        std::map<guest_path, std::string> by_key;
        std::set<std::string> exact;

        explicit folder_names(const host_path &folder) {
            const auto iterator = make_directory_iterator(folder);
            dir_entry entry;
            while (iterator->is_valid() && iterator->next_entry(entry) == 0) {
                add(entry.name.string());
            }
        }
        void add(const std::string &name) {
            if (!exact.insert(name).second) {
                return;
            }
            try {
                by_key.emplace(guest_path(std::string_view(name)), name);
            } catch (const std::range_error &) {
            }
        }
    };

    host_path target_in(const host_path &folder, const std::string &name, folder_names *names) const {
        if (map_names_) {
            try {
                const guest_path guest{std::string_view(name)};
                // A host name such as "c:" reads as a drive to the guest: it has no spelling
                // inside the folder to map to, so it is taken as it is, like a name that is not
                // UTF-8.
                if (guest.root_name().empty()) {
                    // One plain component: the folder's names answer as the mapping would, the
                    // exact spelling first, else the first listed that folds alike.
                    if (names && name.find_first_of("\\*?") == std::string::npos) {
                        if (names->exact.count(name)) {
                            return folder / host_path(name);
                        }
                        if (const auto found = names->by_key.find(guest); found != names->by_key.end()) {
                            return folder / host_path(found->second);
                        }
                        names->add(name);
                        return folder / host_path(name);
                    }
                    return map_guest_path_to_host(folder, guest);
                }
            } catch (const std::range_error &) {
                // Not UTF-8: there is no guest spelling to map, so the name is taken as it is.
            }
        }
        return folder / host_path(name);
    }

    void report(std::uint64_t size) {
        done_ += size;
        if (progress_) {
            progress_(done_, total_);
        }
    }

    // Counts the bytes to copy, or (with a transaction) copies them into it.
    bool walk(bool counting, file_transaction *stage) {
        std::vector<std::pair<std::string, host_path>> stack{{std::string(), destination_}};
        const bool lowercase = flags_ & folder_copy_lowercase;
        const bool keep_existing = flags_ & folder_copy_keep_existing;
        const bool move = flags_ & folder_copy_move;
        while (!stack.empty()) {
            if (cancelled()) {
                return true;
            }
            const auto [relative, target_folder] = stack.back();
            if (!counting && !stage->make_folder(target_folder)) {
                return false;
            }
            const host_path folder = relative.empty() ? source_ : source_ / host_path(relative);
            const auto iterator = make_directory_iterator(folder);
            iterator->detail = true;
            if (!iterator->is_valid()) {
                return false;
            }
            stack.pop_back();
            std::optional<folder_names> names;
            if (map_names_ && !counting) {
                names.emplace(target_folder);
            }
            folder_names *known = names ? &*names : nullptr;
            dir_entry entry;
            for (;;) {
                entry.type = static_cast<std::int32_t>(file_type::other);
                entry.size = 0;
                if (iterator->next_entry(entry) != 0) {
                    break;
                }
                if (cancelled()) {
                    break;
                }
                const std::string &name = entry.name.string();
                if (is_dot_entry(name)) {
                    continue;
                }
                // What a link points at lies outside the tree, whatever it is.
                if (entry.link) {
                    if (!counting) {
                        LOG_WARN(common, "Skipping {}: links are not copied", (folder / entry.name).string());
                    }
                    continue;
                }
                const bool is_folder = entry.type == static_cast<std::int32_t>(file_type::directory);
                if (counting) {
                    if (!is_folder) {
                        total_ += entry.size;
                    } else {
                        stack.emplace_back(add_path(relative, name, false), target_folder / host_path(name));
                    }
                    continue;
                }
                const std::string new_name = lowercase ? lowercase_string(name) : name;
                if (lowercase && same_ && new_name != name) {
                    if (!move_file(folder / host_path(name), folder / host_path(new_name))) {
                        return false;
                    }
                    report(entry.size);
                }
                if (!is_folder && !same_ && !cancelled()) {
                    const host_path target = target_in(target_folder, new_name, known);
                    if (keep_existing && exists(target)) {
                        report(entry.size);
                    } else {
                        if (!stage->add_file(folder / host_path(name), target, move)) {
                            return false;
                        }
                        report(entry.size);
                    }
                }
                if (is_folder) {
                    stack.emplace_back(add_path(relative, same_ && lowercase ? new_name : name, false),
                        target_in(target_folder, new_name, known));
                }
            }
        }
        return true;
    }

    const host_path &source_;
    const host_path &destination_;
    const bool same_;
    const bool map_names_;
    const std::uint32_t flags_;
    const folder_copy_progress &progress_;
    const folder_copy_cancel &cancel_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace

std::int64_t file_size(const host_path &path) {
    struct stat64 st;
    return status_of(path, st) ? static_cast<std::int64_t>(st.st_size) : -1;
}

file_type get_file_type(const host_path &path) {
    struct stat64 st;
    if (!status_of(path, st)) {
        return file_type::missing;
    }
    if (S_ISDIR(st.st_mode)) {
        return file_type::directory;
    }
    return S_ISREG(st.st_mode) ? file_type::regular : file_type::other;
}

bool is_file(const std::string &path, std::int32_t wanted_type, std::int32_t *found) {
    const auto type = static_cast<std::int32_t>(get_file_type(host_path(path)));
    if (found) {
        *found = type;
    }
    return type == wanted_type;
}

bool exists(const host_path &path) {
    struct stat64 st;
    return status_of(path, st);
}

bool is_dir(const host_path &path) {
    struct stat64 st;
    return status_of(path, st) && S_ISDIR(st.st_mode);
}

int resize(const host_path &path, std::uint64_t size) {
    return truncate64(path.c_str(), static_cast<off64_t>(size)) == 0 ? 0 : -2;
}

bool remove(const host_path &path) {
    const bool folder = is_folder_entry(path);
    name_change change(path);
    const bool removed = std::remove(path.c_str()) == 0;
    if (change.carried()) {
        change.done(!removed && exists(path));
    }
    if (folder && removed) {
        forget_listings_below(path);
    }
    return removed;
}

std::int64_t get_last_modified_since_0ad(const std::string &path) {
    struct stat64 st;
    if (stat64(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(convert_microseconds_epoch_to_0ad(st.st_mtime));
}

std::optional<entry_status> get_entry_status(const host_path &path) {
    struct stat64 st;
    if (!status_of(path, st)) {
        return std::nullopt;
    }
    entry_status status;
    status.type = S_ISDIR(st.st_mode) ? file_type::directory
        : S_ISREG(st.st_mode)         ? file_type::regular
                                      : file_type::other;
    status.size = static_cast<std::int64_t>(st.st_size);
    status.modified = static_cast<std::int64_t>(convert_microseconds_epoch_to_0ad(st.st_mtime));
    return status;
}

std::optional<volume_space> free_space(const host_path &path) {
    struct stat64 st;
    struct statvfs64 volume;
    if (path.is_content_uri() || !status_of(path, st) || statvfs64(path.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    return volume_space{static_cast<std::uint64_t>(st.st_dev), std::uint64_t{volume.f_bavail} * volume.f_frsize,
        volume.f_frsize ? std::uint64_t{volume.f_frsize} : 4096};
}

void create_directory(const host_path &path) {
    name_change change(path);
    const bool made = mkdir(path.c_str(), 0775) == 0;
    if (change.carried()) {
        change.done(made || exists(path));
    }
}

namespace {

// Calls step with each folder along a path, from its first name to its whole, each ending in
// '/'; stops at the first step that answers false. Joined as text: a name such as "c:" is a
// folder name on the host, not a drive.
template <typename Step> bool each_folder_along(const std::string &text, Step step) {
    std::string prefix = !text.empty() && is_separator(text[0]) ? "/" : "";
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && is_separator(text[i])) {
            i++;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_separator(text[i])) {
            i++;
        }
        if (i == start) {
            break;
        }
        prefix.append(text, start, i - start).push_back('/');
        if (!step(host_path(prefix))) {
            return false;
        }
    }
    return true;
}

} // namespace

void create_directories(const host_path &path) {
    if (is_dir(path)) {
        return;
    }
    each_folder_along(path.string(), [](const host_path &step) {
        if (get_file_type(step) != file_type::directory) {
            create_directory(step);
        }
        return true;
    });
}

bool get_current_directory(host_path &out) {
    char buffer[512];
    if (!getcwd(buffer, sizeof(buffer))) {
        return false;
    }
    out = host_path(buffer);
    return true;
}

bool set_current_directory(const host_path &path) {
    return chdir(path.c_str()) == 0;
}

bool is_case_insensitive_fs(const host_path &) {
    return false;
}

std::FILE *open_c_file(const host_path &path, const char *mode) {
    if (!std::strchr(mode, 'w') && !std::strchr(mode, 'a')) {
        return std::fopen(path.c_str(), mode);
    }
    name_change change(path);
    std::FILE *file = std::fopen(path.c_str(), mode);
    if (change.carried()) {
        change.done(file || exists(path));
    }
    return file;
}

regular_file::~regular_file() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

regular_file::regular_file(regular_file &&other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , size_(other.size_)
    , refusal_(other.refusal_) {}

regular_file &regular_file::operator=(regular_file &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        refusal_ = other.refusal_;
    }
    return *this;
}

int regular_file::release() {
    return std::exchange(fd_, -1);
}

regular_file regular_file::refused(file_refusal why) {
    regular_file file;
    file.refusal_ = why;
    return file;
}

regular_file open_regular_file(const host_path &path, bool follow_links) {
    struct stat64 before;
    if (!(follow_links ? status_of(path, before) : lstat64(path.c_str(), &before) == 0)) {
        return regular_file::refused(file_refusal::unreadable);
    }
    if (!S_ISREG(before.st_mode)) {
        return regular_file::refused(file_refusal::not_regular);
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO swapped in after the status was read; a
    // regular file reads the same with it set. O_NOFOLLOW refuses a link swapped in likewise.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return regular_file::refused(errno == ELOOP ? file_refusal::not_regular : file_refusal::unreadable);
    }
    struct stat64 opened;
    if (fstat64(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return regular_file::refused(file_refusal::not_regular);
    }
    return regular_file(fd, static_cast<std::uint64_t>(opened.st_size));
}

std::size_t read_file_head(const host_path &path, void *out, std::size_t size) {
    const regular_file file = open_regular_file(path);
    if (!file) {
        return 0;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(file.fd(), static_cast<char *>(out) + done, size - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

namespace {

// Writes all of [data, data + size) at offset; false on a write error.
bool write_all_at(int fd, const char *data, std::size_t size, off64_t offset) {
    while (size != 0) {
        const ssize_t put = ::pwrite64(fd, data, size, offset);
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += put;
    }
    return true;
}

// Copies [from, to) of in to the same place in out; false on an error or an early end.
bool copy_range(int in, int out, off64_t from, off64_t to, std::vector<char> &buffer) {
    for (off64_t at = from; at < to;) {
        const auto want = static_cast<std::size_t>(std::min<off64_t>(to - at, static_cast<off64_t>(buffer.size())));
        const ssize_t got = ::pread64(in, buffer.data(), want, at);
        if (got <= 0 || !write_all_at(out, buffer.data(), static_cast<std::size_t>(got), at)) {
            return false;
        }
        at += got;
    }
    return true;
}

// Copies a regular file's data regions and leaves its holes as holes: a sparse file of
// gigabytes stays a few blocks on the host's disk. A file system that cannot tell holes gives
// the whole file as data.
bool copy_keeping_holes(int in, int out, off64_t size, std::vector<char> &buffer) {
    off64_t at = 0;
    while (at < size) {
        off64_t data = ::lseek64(in, at, SEEK_DATA);
        off64_t hole = size;
        if (data < 0) {
            if (errno == ENXIO) {
                break;
            }
            data = at;
        } else {
            hole = ::lseek64(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size) {
                hole = size;
            }
        }
        if (!copy_range(in, out, data, hole, buffer)) {
            return false;
        }
        at = hole;
    }
    return ::ftruncate64(out, size) == 0;
}

} // namespace

bool copy_open_file(const regular_file &in, const host_path &destination, bool replace) {
    name_change change(destination);
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_CLOEXEC, 0666);
    if (change.carried()) {
        change.done(out >= 0 || exists(destination));
    }
    if (out < 0) {
        return false;
    }
    std::vector<char> buffer(65536);
    bool ok = copy_keeping_holes(in.fd(), out, static_cast<off64_t>(in.size()), buffer);
    const int copy_error = errno;
    // A write the file system takes only at close is a failed copy too.
    if (::close(out) != 0) {
        ok = false;
    } else if (!ok) {
        errno = copy_error;
    }
    return ok;
}

bool copy_file(const host_path &source, const host_path &destination, bool overwrite) {
    // A FIFO or device has no end to copy up to: /dev/zero would fill the disk.
    const regular_file in = open_regular_file(source);
    if (!in) {
        return false;
    }
    struct stat64 source_status;
    if (fstat64(in.fd(), &source_status) != 0) {
        return false;
    }
    struct stat64 destination_status;
    if (status_of(destination, destination_status)) {
        // Never onto itself (that would truncate it), and onto another file only when asked.
        const bool same = destination_status.st_dev == source_status.st_dev && destination_status.st_ino == source_status.st_ino;
        if (same || !overwrite) {
            return false;
        }
    }
    return copy_open_file(in, destination, true);
}

bool rename_entry(const host_path &source, const host_path &destination) {
    const bool folder = is_folder_entry(source);
    name_change from(source);
    name_change to(destination);
    const bool renamed = std::rename(source.c_str(), destination.c_str()) == 0;
    if (from.carried()) {
        from.done(!renamed && exists(source));
    }
    if (to.carried()) {
        to.done(exists(destination));
    }
    if (folder && renamed) {
        forget_listings_below(source);
        forget_listings_below(destination);
    }
    return renamed;
}

namespace {

// A name of its own in the folder of `beside` that nothing holds yet: short, so that it fits
// wherever the name beside it does.
host_path unused_name_beside(const host_path &beside, const char *kind) {
    static std::atomic<std::uint32_t> serial{0};
    const std::string &to = beside.string();
    const std::string folder = to.substr(0, to.rfind('/') + 1);
    host_path name;
    struct stat64 st;
    do {
        name = host_path(folder + ".ulmaro-" + kind + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(serial.fetch_add(1)));
    } while (lstat64(name.c_str(), &st) == 0);
    return name;
}

} // namespace

bool move_file(const host_path &source, const host_path &destination) {
    if (rename_entry(source, destination)) {
        return true;
    }
    // Across file systems the file is copied beside the destination and replaces it only once
    // whole, as a rename would: a copy that fails midway (a full disk) leaves the destination as
    // it was.
    const host_path partial = unused_name_beside(destination, "moving");
    if (!copy_file(source, partial, false)) {
        remove(partial);
        return false;
    }
    if (!rename_entry(partial, destination)) {
        remove(partial);
        return false;
    }
    return remove(source);
}

bool copy_folder(const host_path &source, const host_path &destination, std::uint32_t flags,
    const folder_copy_progress &progress, const folder_copy_cancel &cancel, file_transaction *transaction) {
    return folder_copy(source, destination, false, flags, progress, cancel).run(transaction);
}

bool copy_folder_mapped(const host_path &source, const host_path &destination, std::uint32_t flags,
    const folder_copy_progress &progress, const folder_copy_cancel &cancel, file_transaction *transaction) {
    return folder_copy(source, destination, true, flags, progress, cancel).run(transaction);
}

bool is_symbolic_link(const host_path &path) {
    struct stat64 st;
    return lstat64(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::uint64_t> folder_allocated_bytes(const host_path &folder, const std::atomic<bool> *stop) {
    std::uint64_t total = 0;
    std::vector<std::string> pending{listing_key(folder.string())};
    while (!pending.empty()) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const std::string current = std::move(pending.back());
        pending.pop_back();
        DIR *dir = opendir(current.c_str());
        if (!dir) {
            continue;
        }
        const int fd = dirfd(dir);
        while (const dirent64 *entry = readdir64(dir)) {
            if (is_dot_entry(entry->d_name)) {
                continue;
            }
            struct stat64 st;
            if (fstatat64(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(current + "/" + entry->d_name);
            } else if (S_ISREG(st.st_mode)) {
                total += static_cast<std::uint64_t>(st.st_blocks) * 512;
            }
        }
        closedir(dir);
    }
    return total;
}

std::uint64_t allocated_bytes(const host_path &path) {
    struct stat64 st;
    return lstat64(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

bool delete_folder(const host_path &path) {
    if (!exists(path)) {
        return true;
    }
    const auto iterator = make_directory_iterator(path);
    iterator->detail = true;
    if (!iterator->is_valid()) {
        return false;
    }
    dir_entry entry;
    for (;;) {
        entry.type = static_cast<std::int32_t>(file_type::other);
        if (iterator->next_entry(entry) != 0) {
            break;
        }
        if (is_dot_entry(entry.name.string())) {
            continue;
        }
        const host_path full = path / entry.name;
        struct stat64 link_status;
        // A link to a folder is removed as a link: what it points at is not below this folder.
        const bool is_link = lstat64(full.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode);
        if (!is_link && entry.type == static_cast<std::int32_t>(file_type::directory)) {
            delete_folder(host_path(full.string() + "/"));
        }
        remove(full);
    }
    std::string self = path.string();
    if (self.empty() || !is_separator(self.back())) {
        self.push_back('/');
    }
    return remove(host_path(std::move(self)));
}

void flush_dir_cache() {
    const std::lock_guard lock(dir_listing_cache_mutex);
    dir_listing_cache.clear();
    dir_listing_uses.clear();
    dir_listing_cached_items = 0;
}

std::string find_entry_ignore_case(const host_path &directory, const guest_path &name, std::int32_t wanted_type) {
    const bool content_uri = directory.is_content_uri();
    std::uint64_t mtime_ns = 0;
    struct stat64 st;
    if (!content_uri && status_of(directory, st)) {
        mtime_ns = mtime_ns_of(st);
    }
    const std::string key = listing_key(directory.string());
    const std::lock_guard lock(dir_listing_cache_mutex);
    auto cached = dir_listing_cache.find(key);
    if (cached == dir_listing_cache.end() || content_uri || cached->second.mtime_ns != mtime_ns) {
        dir_listing listing = list_directory(directory, mtime_ns);
        if (cached != dir_listing_cache.end()) {
            forget_listing(cached);
        }
        dir_listing_cached_items += 1 + listing.entries.size();
        listing.use = dir_listing_uses.insert(dir_listing_uses.begin(), key);
        cached = dir_listing_cache.emplace(key, std::move(listing)).first;
        keep_within_bound(key);
    } else {
        touch_listing(cached->second);
    }
    const auto found = cached->second.entries.find(name);
    if (found == cached->second.entries.end()) {
        return {};
    }
    if (wanted_type != 0 && is_dir(directory / host_path(found->second)) != (wanted_type == 4)) {
        return {};
    }
    return found->second;
}

host_path map_guest_path_to_host(const host_path &root, const guest_path &path) {
    if (!path.root_name().empty()) {
        throw std::invalid_argument("guest mapping requires a path without a drive");
    }
    const std::u16string &text = path.text();
    if (!exists(root)) {
        return root / host_path(std::u16string_view(text));
    }
    const bool content_uri = root.is_content_uri();
    const bool exact_shortcut = !content_uri && !is_case_insensitive_fs(root);
    std::string current = root.string();
    if (!content_uri && !current.empty() && !is_separator(current.back())) {
        current.push_back('/');
    }
    // Set once a component is found in no spelling: nothing lies below it, so the rest keeps the
    // guest's spelling without asking the host about every level.
    bool missing = false;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_separator_u16(text[i])) {
            i++;
        }
        if (i == text.size()) {
            break;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_separator_u16(text[i])) {
            i++;
        }
        const bool not_last = i < text.size();
        const guest_path component(std::u16string_view(text).substr(start, i - start));
        if (component.key().find_first_of(u"*?") != std::u16string::npos) {
            // Wildcard patterns are handed on unmapped from here.
            return host_path(current) / host_path(std::u16string_view(text).substr(start));
        }
        const std::string component_utf8 = host_path(std::u16string_view(component.text())).string();
        if (missing) {
            // Joined as the join below would: the text so far holds no backslash and ends with '/'.
            current += component_utf8;
        } else {
            const host_path candidate = host_path(current) / host_path(component_utf8);
            if (exact_shortcut && exists(candidate)) {
                current = candidate.string();
            } else {
                const std::string found = find_entry_ignore_case(host_path(current), component, not_last ? 4 : 0);
                current = (host_path(current) / host_path(found.empty() ? component_utf8 : found)).string();
                // The exact spelling's status query failed and no listing entry matched: the
                // path taken is that same missing one.
                missing = exact_shortcut && found.empty();
            }
        }
        if (!content_uri && not_last) {
            current.push_back('/');
        }
    }
    return host_path(std::move(current));
}

host_path host_path::from_guest(const host_path &root, std::u16string_view guest_text) {
    return map_guest_path_to_host(root, guest_path(guest_text));
}

bool read_rest(std::FILE *in, std::string &out) {
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
        out.append(buffer, got);
    }
    return std::ferror(in) == 0;
}

std::optional<std::string> read_whole_file(const host_path &path, std::uint64_t max_size, file_refusal *why) {
    const auto refuse = [why](file_refusal reason) -> std::optional<std::string> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    const regular_file file = open_regular_file(path);
    if (!file) {
        return refuse(file.refusal());
    }
    if (file.size() > max_size) {
        return refuse(file_refusal::too_large);
    }
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.fd(), text.data() + done, text.size() - done);
        if (got < 0) {
            return refuse(file_refusal::unreadable);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // A file cut short meanwhile gives what it still held.
    text.resize(done);
    if (why) {
        *why = file_refusal::none;
    }
    return text;
}

} // namespace ulmaro::common
