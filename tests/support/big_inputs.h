#pragma once

// Inputs too large to keep, made at test time in well under a second: a zip archive of many empty
// entries, written record by record as a zip writer lays them out; a chain of folders thousands
// of levels deep, made and removed through folder descriptors (its paths are longer than the
// host takes), in a folder for inputs of many entries; and a sparse file of any size, a few
// blocks on the disk.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro::test {

namespace big_inputs_detail {

// The value little-endian in `bytes` bytes (past the eighth, zeros).
inline void put(std::vector<std::uint8_t> &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
    }
}

} // namespace big_inputs_detail

// What a zip's end records claim instead of the truth: the entry count, the central directory's
// size, and zip64 end records whatever the count.
struct zip_claims {
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> directory_size;
    bool zip64 = false;
};

// A zip archive of `count` empty stored entries, the i-th named name_of(i) (flagged as UTF-8, as
// zip writers flag names that are not ASCII); zip64 end records past 65,534 entries. The end
// records make the claims given.
inline bool write_empty_zip(const std::string &path, std::uint64_t count,
    const std::function<std::string(std::uint64_t)> &name_of, const zip_claims &claims) {
    using big_inputs_detail::put;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    const auto flush = [&] {
        offset += std::fwrite(bytes.data(), 1, bytes.size(), file);
        bytes.clear();
    };
    constexpr std::uint64_t utf8_flag = 0x800;
    for (std::uint64_t i = 0; i < count; i++) {
        const std::string name = name_of(i);
        put(bytes, 0x04034b50, 4);
        put(bytes, 20, 2);
        put(bytes, utf8_flag, 2);
        put(bytes, 0, 2 + 2 + 2 + 4 + 4 + 4);
        put(bytes, name.size(), 2);
        put(bytes, 0, 2);
        bytes.insert(bytes.end(), name.begin(), name.end());
        if (bytes.size() > (1 << 20)) {
            flush();
        }
    }
    flush();
    const std::uint64_t directory_at = offset;
    std::uint64_t local_at = 0;
    for (std::uint64_t i = 0; i < count; i++) {
        const std::string name = name_of(i);
        put(bytes, 0x02014b50, 4);
        put(bytes, 20, 2);
        put(bytes, 20, 2);
        put(bytes, utf8_flag, 2);
        put(bytes, 0, 2 + 2 + 2 + 4 + 4 + 4);
        put(bytes, name.size(), 2);
        put(bytes, 0, 2 + 2 + 2 + 2 + 4);
        put(bytes, local_at, 4);
        bytes.insert(bytes.end(), name.begin(), name.end());
        local_at += 30 + name.size();
        if (bytes.size() > (1 << 20)) {
            flush();
        }
    }
    flush();
    const std::uint64_t directory_size = claims.directory_size.value_or(offset - directory_at);
    const std::uint64_t listed = claims.count.value_or(count);
    const bool zip64 = claims.zip64 || listed >= 0xFFFF;
    if (zip64) {
        const std::uint64_t end64_at = offset;
        put(bytes, 0x06064b50, 4);
        put(bytes, 44, 8);
        put(bytes, 45, 2);
        put(bytes, 45, 2);
        put(bytes, 0, 4 + 4);
        put(bytes, listed, 8);
        put(bytes, listed, 8);
        put(bytes, directory_size, 8);
        put(bytes, directory_at, 8);
        put(bytes, 0x07064b50, 4);
        put(bytes, 0, 4);
        put(bytes, end64_at, 8);
        put(bytes, 1, 4);
    }
    put(bytes, 0x06054b50, 4);
    put(bytes, 0, 2 + 2);
    put(bytes, zip64 ? 0xFFFF : listed, 2);
    put(bytes, zip64 ? 0xFFFF : listed, 2);
    put(bytes, zip64 ? 0xFFFFFFFF : directory_size, 4);
    put(bytes, zip64 ? 0xFFFFFFFF : directory_at, 4);
    put(bytes, 0, 2);
    flush();
    return std::fclose(file) == 0;
}

// The same, the end records giving `declared` as the count when it is set.
inline bool write_empty_zip(const std::string &path, std::uint64_t count,
    const std::function<std::string(std::uint64_t)> &name_of, std::optional<std::uint64_t> declared = std::nullopt) {
    return write_empty_zip(path, count, name_of, zip_claims{declared, std::nullopt, false});
}

// The same with the entries named "e0", "e1", ...
inline bool write_empty_zip(const std::string &path, std::uint64_t count,
    std::optional<std::uint64_t> declared = std::nullopt) {
    return write_empty_zip(path, count, [](std::uint64_t i) { return "e" + std::to_string(i); }, declared);
}

// Makes root/name/name/... `levels` deep below the existing folder root.
inline bool make_folder_chain(const std::string &root, std::size_t levels, const std::string &name = "d") {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; fd >= 0 && i < levels; i++) {
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Removes a chain that make_folder_chain made (empty folders), from the bottom up.
inline void remove_folder_chain(const std::string &root, const std::string &name = "d") {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t depth = 0;
    while (fd >= 0) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            break;
        }
        ::close(fd);
        fd = next;
        depth++;
    }
    for (; fd >= 0 && depth > 0; depth--) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd >= 0) {
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

// A fresh folder for inputs of many folders or files, removed with the object (chains made by
// its chain() first): on the host's memory file system when it has one, since on a disk that is
// busy, removing tens of thousands of entries takes a minute.
struct many_entries_folder {
    std::string path;
    std::vector<std::string> chains;

    explicit many_entries_folder(const std::string &name) {
        struct statfs status {};
        const bool memory = ::statfs("/dev/shm", &status) == 0 && status.f_type == TMPFS_MAGIC &&
                            ::access("/dev/shm", W_OK) == 0;
        std::string pattern = (memory ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
                              "/ulmaro-" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            path = pattern;
        }
    }
    ~many_entries_folder() {
        for (const std::string &root : chains) {
            remove_folder_chain(root);
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    many_entries_folder(const many_entries_folder &) = delete;
    many_entries_folder &operator=(const many_entries_folder &) = delete;

    // root/d/d/... `levels` deep below the existing folder root, which lies in this folder.
    bool chain(const std::string &root, std::size_t levels) {
        chains.push_back(root);
        return make_folder_chain(root, levels);
    }
};

// A file of `size` bytes whose data is `head`; the rest is a hole.
inline bool make_sparse_file(const std::string &path, std::uint64_t size, const std::string &head = {}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool made = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                      ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return made;
}

} // namespace ulmaro::test
