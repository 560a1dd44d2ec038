#include "common/journal_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/host_fs.h"

namespace ulmaro::common::journal {

namespace {

found found_of(const struct stat64 &st) {
    return {S_ISDIR(st.st_mode) ? kind::folder : kind::plain,
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, S_ISREG(st.st_mode) != 0};
}

} // namespace

found look(const std::string &path) {
    struct stat64 st;
    return lstat64(path.c_str(), &st) == 0 ? found_of(st) : found{};
}

folder_entries::folder_entries() {
    flush_dir_cache();
}

found folder_entries::look(const std::string &path) {
    const std::string name = enter(path);
    struct stat64 st;
    return fd_ >= 0 && fstatat64(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? found_of(st) : found{};
}

bool folder_entries::rename(const std::string &from, const std::string &to) {
    const std::string source = enter(from);
    return fd_ >= 0 && renameat(fd_, source.c_str(), fd_, enter(to).c_str()) == 0;
}

bool folder_entries::remove_file(const std::string &path) {
    const std::string name = enter(path);
    // A folder at the name is none of the transaction's files.
    return fd_ >= 0 && (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT || errno == EISDIR);
}

std::string folder_entries::enter(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    if (folder != folder_ || fd_ < 0) {
        close();
        folder_ = folder;
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return path.substr(slash + 1);
}

void folder_entries::close() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
}

std::string folder_text(const host_path &path) {
    const std::string &text = path.string();
    return text.substr(0, text.rfind('/') + 1);
}

std::string own_name(std::uint32_t id, std::size_t number, const char *suffix) {
    return fmt::format(".~ulm{:08x}-{}.{}", id, number, suffix);
}

host_path side_name(const host_path &path, std::uint32_t id, std::size_t number, const char *suffix) {
    return host_path(folder_text(path) + own_name(id, number, suffix));
}

std::string scratch_name(std::uint32_t id, std::size_t number) {
    return fmt::format(".~ulm{:08x}-s{}.tmp", id, number);
}

std::string scratch_folder_name(std::uint32_t id, std::size_t number) {
    return fmt::format(".~ulm{:08x}-x{}", id, number);
}

void put_word(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

namespace {

void put_long(std::string &out, std::uint64_t value) {
    put_word(out, static_cast<std::uint32_t>(value));
    put_word(out, static_cast<std::uint32_t>(value >> 32));
}

} // namespace

std::string record_of(char tag, std::size_t number, std::uint8_t flags, const host_path &path) {
    std::string out(1, tag);
    put_word(out, static_cast<std::uint32_t>(number));
    out.push_back(static_cast<char>(flags));
    put_word(out, static_cast<std::uint32_t>(path.string().size()));
    return out + path.string();
}

std::string source_record(std::size_t number, std::uint8_t flags, const host_path &source, const host_path &target) {
    std::string out = record_of(tag_source, number, flags, source);
    put_word(out, static_cast<std::uint32_t>(target.string().size()));
    return out + target.string();
}

std::string identified_record(char tag, std::size_t number, std::uint8_t flags, const host_path &path,
    const identity &of) {
    std::string out = record_of(tag, number, flags, path);
    put_long(out, of.device);
    put_long(out, of.inode);
    return out;
}

} // namespace ulmaro::common::journal
