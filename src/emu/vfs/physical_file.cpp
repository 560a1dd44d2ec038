#include "vfs/physical_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crc.h"
#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "vfs/physical_file_system.h"

namespace ulmaro {

const char *host_open_mode(std::int32_t mode) {
    const bool r = mode & read_mode;
    const bool w = mode & write_mode;
    const bool a = mode & append_mode;
    const bool b = mode & bin_mode;
    if (r) {
        if (w) {
            return b ? "rb+" : "r+";
        }
        return b ? "rb" : "r";
    }
    if (w) {
        return b ? "wb+" : "w+";
    }
    if (a) {
        return b ? "ab+" : "a";
    }
    return "";
}

namespace {

// The mode a host file opens again in after its descriptor was given back: never one that
// truncates.
const char *non_truncating_mode(const char *mode) {
    const std::string_view m(mode);
    if (m == "w+") {
        return "r+";
    }
    if (m == "wb+") {
        return "rb+";
    }
    return mode;
}

}  // namespace

physical_file::~physical_file() {
    close_handle();
}

bool physical_file::close_handle() {
    std::unique_lock<std::mutex> held;
    if (pool_) {
        held = pool_->lock();
        pool_->leave(*this);
    }
    bool stored = !std::exchange(unstored_, false);
    if (handle_) {
        if (std::fclose(handle_) != 0) {
            error_ = errno;
            stored = false;
            LOG_ERROR(vfs, "Writing {} out failed as it closed: {}", host_name_, std::strerror(error_));
        }
        handle_ = nullptr;
    }
    released_ = false;
    return stored;
}

void physical_file::note_failure() {
    error_ = errno != 0 ? errno : EIO;
    if (handle_) {
        std::clearerr(handle_);
    }
}

void physical_file::init(const common::guest_path &guest_name, const std::string &host_name, std::int32_t mode,
    std::shared_ptr<host_descriptor_pool> pool) {
    close_handle();
    closed_ = false;
    guest_name_ = guest_name;
    host_name_ = host_name;
    mode_ = mode;
    pool_ = std::move(pool);
    const char *host_mode = host_open_mode(mode);
    std::unique_lock<std::mutex> held;
    if (pool_) {
        held = pool_->lock();
        pool_->make_room();
    }
    // A mode that writes without reading empties the file: what it held is told (one status
    // query, on the name about to be opened).
    emptied_ = 0;
    if (*host_mode == 'w') {
        emptied_ = common::allocated_bytes(common::host_path(host_name));
    }
    if (*host_mode) {
        handle_ = common::open_c_file(common::host_path(host_name), host_mode);
    }
    if (!handle_) {
        LOG_ERROR(vfs, "Can't open file: {}", host_name);
        pool_.reset();
        return;
    }
    struct stat status {};
    if (fstat(fileno(handle_), &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    lost_ = false;
    if (pool_) {
        pool_->join(*this, host_name);
    }
}

void physical_file::release_descriptor() {
    released_at_ = ftello(handle_);
    released_at_end_ = std::feof(handle_) != 0;
    if (std::fclose(handle_) != 0) {
        error_ = errno;
        unstored_ = true;
        LOG_ERROR(vfs, "Writing {} out failed while its host descriptor was given back", host_name_);
    }
    handle_ = nullptr;
    released_ = true;
}

void physical_file::mark_lost() {
    if (!lost_) {
        LOG_ERROR(vfs, "{} was removed or replaced while its descriptor was given back: the file neither reads nor "
                       "writes any more", host_name_);
    }
    lost_ = true;
}

bool physical_file::name_finds_file(struct stat &status) {
    if (lost_) {
        return false;
    }
    if (::stat(host_name_.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            mark_lost();
        }
        return false;
    }
    if (status.st_dev != device_ || status.st_ino != inode_) {
        mark_lost();
        return false;
    }
    return true;
}

bool physical_file::restore_descriptor() {
    // What now has the name is opened only when it is still the file given back (an appending
    // mode would even make a new one): another file is never read or written in its place.
    struct stat status {};
    if (!name_finds_file(status)) {
        if (!lost_) {
            LOG_ERROR(vfs, "Can't open file {} again for its next use", host_name_);
        }
        return false;
    }
    std::FILE *reopened = common::open_c_file(common::host_path(host_name_), non_truncating_mode(host_open_mode(mode_)));
    if (!reopened) {
        LOG_ERROR(vfs, "Can't open file {} again for its next use", host_name_);
        return false;
    }
    // Replaced between the look and the open.
    if (fstat(fileno(reopened), &status) != 0 || status.st_dev != device_ || status.st_ino != inode_) {
        std::fclose(reopened);
        mark_lost();
        return false;
    }
    fseeko(reopened, static_cast<off_t>(released_at_), SEEK_SET);
    handle_ = reopened;
    released_ = false;
    return true;
}

void physical_file::host_file_moved(const std::string &host) {
    host_name_ = host;
}

bool physical_file::is_directory() const {
    struct stat st {};
    return handle_ && fstat(fileno(handle_), &st) == 0 && S_ISDIR(st.st_mode);
}

bool physical_file::usable(std::unique_lock<std::mutex> &held, bool warn_closed) {
    if (closed_ && warn_closed) {
        LOG_WARN(vfs, "File {} closed but operation still continues", guest_name_.string());
    }
    if (pool_) {
        held = pool_->lock();
        if (!pool_->use(*this)) {
            return false;
        }
    }
    if (!handle_) {
        LOG_ERROR(vfs, "File {} has no host handle open", guest_name_.string());
        return false;
    }
    return true;
}

std::uint64_t physical_file::write(const void *data, std::uint32_t size, std::int32_t count) {
    std::unique_lock<std::mutex> held;
    if (!usable(held) || count <= 0) {
        return 0;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, size, static_cast<std::size_t>(count), handle_);
    if (written != static_cast<std::size_t>(count)) {
        note_failure();
    }
    return std::uint64_t(size) * written;
}

std::uint64_t physical_file::read(void *buf, std::uint32_t size, std::int32_t count) {
    std::unique_lock<std::mutex> held;
    if (!usable(held) || count <= 0) {
        return 0;
    }
    return std::uint64_t(size) * std::fread(buf, size, static_cast<std::size_t>(count), handle_);
}

common::guest_path physical_file::file_name() const {
    if (closed_) {
        LOG_WARN(vfs, "File {} closed but operation still continues", guest_name_.string());
    }
    return guest_name_;
}

std::uint64_t physical_file::size() {
    std::unique_lock<std::mutex> held;
    if (pool_) {
        // Giving the descriptor back wrote everything out: the host file's size is the file's.
        held = pool_->lock();
        if (released_) {
            struct stat status {};
            return name_finds_file(status) && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        }
        held.unlock();
    }
    if (!usable(held)) {
        return 0;
    }
    const off_t back = ftello(handle_);
    fseeko(handle_, 0, SEEK_END);
    const off_t end = ftello(handle_);
    fseeko(handle_, back, SEEK_SET);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::int64_t physical_file::seek(std::int64_t offset, file_seek_mode mode) {
    std::unique_lock<std::mutex> held;
    if (!usable(held)) {
        return -1;
    }
    switch (mode) {
    case file_seek_mode::address:
        return -1;
    case file_seek_mode::beg:
        if (offset < 0) {
            LOG_ERROR(vfs, "Attempting to seek set with negative offset ({})", offset);
            return -1;
        }
        fseeko(handle_, offset, SEEK_SET);
        break;
    case file_seek_mode::cur:
        fseeko(handle_, offset, SEEK_CUR);
        break;
    default:
        fseeko(handle_, offset, SEEK_END);
        break;
    }
    return ftello(handle_);
}

std::uint64_t physical_file::tell() {
    std::unique_lock<std::mutex> held;
    if (pool_) {
        // A file that gave its descriptor back knows where it was without taking one again.
        held = pool_->lock();
        if (released_) {
            return static_cast<std::uint64_t>(released_at_);
        }
        held.unlock();
    }
    if (!usable(held)) {
        return 0;
    }
    return static_cast<std::uint64_t>(ftello(handle_));
}

bool physical_file::close() {
    if (closed_) {
        LOG_WARN(vfs, "File {} closed but operation still continues", guest_name_.string());
    }
    const bool stored = close_handle();
    closed_ = true;
    return stored;
}

bool physical_file::resize(std::uint64_t new_size) {
    if (!(mode_ & write_mode)) {
        return false;
    }
    std::unique_lock<std::mutex> held;
    if (!usable(held, false)) {
        return false;
    }
    // Through the open descriptor, never by name: the name may meanwhile be another file's.
    const off_t back = ftello(handle_);
    errno = 0;
    if (std::fflush(handle_) != 0) {
        note_failure();
        return false;
    }
    // A file grown takes its blocks on the host now, as a phone's drive gives them: a guest that
    // grows files it has not written cannot promise itself room the host no longer has. A file
    // system that allocates nothing in advance only sets the size.
    const int fd = fileno(handle_);
    struct stat status {};
    bool resized = fstat(fd, &status) == 0;
    if (resized && new_size > static_cast<std::uint64_t>(status.st_size) &&
        fallocate(fd, 0, status.st_size, static_cast<off_t>(new_size - static_cast<std::uint64_t>(status.st_size))) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        resized = false;
    }
    resized = resized && ftruncate(fd, static_cast<off_t>(new_size)) == 0;
    if (!resized) {
        note_failure();
    }
    fseeko(handle_, back, SEEK_SET);
    return resized;
}

bool physical_file::flush() {
    std::unique_lock<std::mutex> held;
    if (pool_) {
        // Giving the descriptor back wrote everything out, or failed to.
        held = pool_->lock();
        if (released_) {
            return !std::exchange(unstored_, false);
        }
        held.unlock();
    }
    if (!usable(held)) {
        return false;
    }
    // What an earlier giving back of the descriptor failed to store is said once.
    const bool stored = !std::exchange(unstored_, false);
    // Files opened for appending write too ("ab+"), and buffer like the others.
    if (mode_ & (write_mode | append_mode)) {
        errno = 0;
        if (std::fflush(handle_) != 0) {
            note_failure();
            return false;
        }
    }
    return stored;
}

bool physical_file::valid() {
    std::unique_lock<std::mutex> held;
    if (pool_) {
        held = pool_->lock();
        if (released_) {
            return !released_at_end_;
        }
    }
    return handle_ && !std::feof(handle_);
}

std::uint64_t physical_file::last_modified() {
    return static_cast<std::uint64_t>(common::get_last_modified_since_0ad(host_name_));
}

std::unique_ptr<file> create_physical_file(const std::string &host_path, std::int32_t mode) {
    auto opened = std::make_unique<physical_file>();
    opened->init(common::guest_path(), host_path, mode);
    return opened;
}

physical_directory::physical_directory(physical_file_system &fs, const std::string &host_folder,
    const common::guest_path &dir_path, const std::string &pattern, std::uint32_t attrib, uid_triple uids)
    : directory(attrib)
    , dir_path_(dir_path)
    , host_folder_(host_folder)
    , uid_filter_(uids)
    , fs_(fs) {
    // An iterator is always made; a folder that cannot be listed just yields nothing.
    if (!common::is_dir(common::host_path(host_folder))) {
        LOG_ERROR(vfs, "Unable to open directory {}", host_folder);
        return;
    }
    // The entries' status is read once each, by entry_info_at.
    iterator_ = common::make_directory_iterator(common::host_path(host_folder), pattern);
}

physical_directory::~physical_directory() = default;

bool physical_directory::uid_matches(const std::string &host_name) const {
    std::FILE *f = common::open_c_file(common::host_path(host_folder_) / common::host_path(host_name), "rb");
    if (!f) {
        return false;
    }
    std::uint8_t head[16] = {};
    const bool full = std::fread(head, 1, sizeof(head), f) == sizeof(head);
    std::fclose(f);
    if (!full) {
        return false;
    }
    std::uint32_t words[4];
    std::memcpy(words, head, sizeof(words));
    if (common::uid_checksum(head) != words[3]) {
        return false;
    }
    const std::uint32_t wanted[3] = {uid_filter_.uid1, uid_filter_.uid2, uid_filter_.uid3};
    for (int i = 0; i < 3; i++) {
        if (wanted[i] != 0 && wanted[i] != words[i]) {
            return false;
        }
    }
    return true;
}

std::optional<entry_info> physical_directory::get_next_entry() {
    if (peeked_) {
        peeked_ = false;
        return std::move(cached_entry_);
    }
    if (!iterator_) {
        return std::nullopt;
    }
    const std::uint32_t filter = attribute;
    const bool by_uid = (filter & filter_uid) && (uid_filter_.uid1 || uid_filter_.uid2 || uid_filter_.uid3);
    common::dir_entry host_entry;
    while (iterator_->is_valid() && iterator_->next_entry(host_entry) == 0) {
        const std::string &name = host_entry.name.string();
        if (name == "." || name == "..") {
            continue;
        }
        common::guest_path path;
        try {
            path = dir_path_ / common::guest_path(std::string_view(name));
        } catch (const std::exception &) {
            // A host name that is not UTF-8 has no guest spelling.
            continue;
        }
        // The listing names the host entry itself: it is not looked up again from the guest path.
        auto info = fs_.entry_info_at(path, (common::host_path(host_folder_) / host_entry.name).string());
        if (!info) {
            continue;
        }
        if (filter != 0) {
            if (info->type == io_component_type::dir && !(filter & include_dir)) {
                continue;
            }
            if (info->type == io_component_type::file && !(filter & include_file)) {
                continue;
            }
        }
        if (by_uid && info->type == io_component_type::file && !uid_matches(name)) {
            continue;
        }
        return info;
    }
    return std::nullopt;
}

std::optional<entry_info> physical_directory::peek_next_entry() {
    if (!peeked_) {
        cached_entry_ = get_next_entry();
        peeked_ = true;
    }
    return cached_entry_;
}

} // namespace ulmaro
