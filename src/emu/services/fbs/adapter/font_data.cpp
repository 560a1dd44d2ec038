#include "services/fbs/adapter/font_data.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulmaro::epoc::adapter {

namespace {

// Closes the descriptor when it goes.
struct descriptor {
    int fd;
    explicit descriptor(int fd)
        : fd(fd) {}
    ~descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
};

// The length of a regular file; none for anything else or when the host does not answer.
std::optional<std::uint64_t> regular_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Copies [from, end) of one file into the same place of the other.
bool copy_range(int source, int target, std::uint64_t from, std::uint64_t end) {
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(end - from, 1u << 20));
    while (from < end) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - from, buffer.size()));
        const ssize_t got = ::pread(source, buffer.data(), want, static_cast<off_t>(from));
        if (got <= 0) {
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::pwrite(target, buffer.data() + done, static_cast<std::size_t>(got - done), static_cast<off_t>(from) + done);
            if (put <= 0) {
                return false;
            }
            done += put;
        }
        from += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The file's bytes into the empty target: shared extents where the file system clones, else
// its data extents one by one, so that a hole stays a hole.
bool copy_file(int source, int target, std::uint64_t size) {
    if (::ioctl(target, FICLONE, source) == 0) {
        return true;
    }
    if (::ftruncate(target, static_cast<off_t>(size)) != 0) {
        return false;
    }
    std::uint64_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(source, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            // ENXIO: only a hole is left. A file system without extents has data everywhere.
            if (errno == ENXIO) {
                return true;
            }
            return errno == EINVAL && copy_range(source, target, at, size);
        }
        const off_t hole = ::lseek(source, data, SEEK_HOLE);
        const std::uint64_t end = hole < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
        if (!copy_range(source, target, static_cast<std::uint64_t>(data), end)) {
            return false;
        }
        at = end;
    }
    return true;
}

// A file without a name in the folder, gone with its last descriptor or mapping; -1 when the
// folder's file system makes none.
int unnamed_file(const std::filesystem::path &folder) {
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Opens the host file for reading into `file` and answers its size when it is a regular file of
// 1 to `max_size` bytes; none otherwise (`too_large` when it is longer).
std::optional<std::uint64_t> open_checked(const std::string &host_path, std::uint64_t max_size, descriptor &file,
    bool &too_large) {
    too_large = false;
    // Not blocking: a FIFO in a font folder would hold the open until something wrote to it;
    // the type check below refuses it at once.
    file.fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const std::optional<std::uint64_t> size = file.fd < 0 ? std::nullopt : regular_size(file.fd);
    if (!size || *size == 0) {
        return std::nullopt;
    }
    too_large = *size > max_size;
    return too_large ? std::nullopt : size;
}

} // namespace

struct font_data_access {
    // The first `size` bytes of the open file, mapped.
    static std::shared_ptr<const font_data> map(int fd, std::uint64_t size) {
        void *at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) {
            return nullptr;
        }
        std::shared_ptr<font_data> made(new font_data());
        made->data_ = static_cast<const std::uint8_t *>(at);
        made->size_ = static_cast<std::size_t>(size);
        made->mapped_ = true;
        return made;
    }
};

font_data::~font_data() {
    if (mapped_) {
        ::munmap(const_cast<std::uint8_t *>(data_), size_);
    }
}

std::shared_ptr<const font_data> font_data::map_copy_of(const std::string &host_path, std::uint64_t max_size,
    bool &too_large) {
    descriptor file(-1);
    const std::optional<std::uint64_t> size = open_checked(host_path, max_size, file, too_large);
    if (!size) {
        return nullptr;
    }
    descriptor copy(unnamed_file(std::filesystem::path(host_path).parent_path()));
    if (copy.fd < 0) {
        std::error_code failed;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
        if (!failed) {
            copy.fd = unnamed_file(temporary);
        }
    }
    if (copy.fd < 0 || !copy_file(file.fd, copy.fd, *size)) {
        return nullptr;
    }
    // A clone takes the file as it is at the clone, which may differ from the size read before.
    const std::optional<std::uint64_t> copied = regular_size(copy.fd);
    if (!copied || *copied == 0) {
        return nullptr;
    }
    too_large = *copied > max_size;
    return too_large ? nullptr : font_data_access::map(copy.fd, *copied);
}

std::shared_ptr<const font_data> font_data::hold(std::vector<std::uint8_t> bytes) {
    std::shared_ptr<font_data> made(new font_data());
    made->held_ = std::move(bytes);
    made->data_ = made->held_.data();
    made->size_ = made->held_.size();
    return made;
}

} // namespace ulmaro::epoc::adapter
