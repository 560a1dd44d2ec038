#include "config/yaml_file.h"

#include "common/host_fs.h"
#include "common/log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulmaro::config {

namespace {

// The file a save replaces: a link is followed, so that a configuration kept elsewhere and
// linked into the data folder stays where it is.
std::string save_target(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *resolved = realpath(path.c_str(), nullptr)) {
            std::string target = resolved;
            std::free(resolved);
            return target;
        }
    }
    return path;
}

// A new file beside the target, opened for writing with the mode it is created with; -1 when
// none can be made.
int create_beside(const std::string &target, mode_t mode, std::string &temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool write_all(int fd, const std::string &text) {
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t wrote = write(fd, data, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

bool write_whole_file(const common::host_path &path, const std::string &text, bool owner_only) {
    const std::string target = save_target(path.string());
    struct stat old {};
    const bool replaces = stat(target.c_str(), &old) == 0;

    std::string temp;
    const int fd = create_beside(target, owner_only ? S_IRUSR | S_IWUSR : 0666, temp);
    if (fd < 0) {
        LOG_ERROR(config, "Can't save {}: no file can be made beside it ({})", target, std::strerror(errno));
        return false;
    }
    const auto fail = [&](const char *step, bool opened) {
        const int error = errno;
        if (opened) {
            close(fd);
        }
        unlink(temp.c_str());
        LOG_ERROR(config, "Can't save {} ({} failed: {}); the file keeps its previous content", target, step,
            std::strerror(error));
        return false;
    };
    // The mode is settled before any byte is written: owner-only for a file that holds a
    // secret, else the mode the replaced file had.
    if ((owner_only || replaces) && fchmod(fd, owner_only ? S_IRUSR | S_IWUSR : old.st_mode & 07777) != 0) {
        return fail("setting its mode", true);
    }
    if (!write_all(fd, text) || fsync(fd) != 0) {
        return fail("writing it", true);
    }
    if (close(fd) != 0) {
        return fail("closing it", false);
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        return fail("putting it in place", false);
    }
    common::flush_dir_cache();
    return true;
}

} // namespace ulmaro::config
