#pragma once

// Helpers of the fuzz targets: an input as a file that readers can open by path, and a
// scratch folder for readers that only work on named files, removed when the process ends.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/cvt.h"
#include "common/fuzz_oracle.h"
#include "common/stream.h"

namespace ulmaro::fuzz {

// The input's bytes in an anonymous memory file, opened by the "/proc/self/fd/N" path, so
// that no file is left behind and nothing is written to disk.
class memory_file {
public:
    memory_file(const std::uint8_t *data, std::size_t size) {
        fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t wrote = write(fd_, data + done, size - done);
            if (wrote <= 0) {
                std::perror("write");
                std::abort();
            }
            done += static_cast<std::size_t>(wrote);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~memory_file() { close(fd_); }
    memory_file(const memory_file &) = delete;
    memory_file &operator=(const memory_file &) = delete;

    const std::string &path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// One folder for the whole process, made on first use below the temporary folder and removed
// with everything in it at exit. It is kept on the heap: the exit handler runs after the
// destructors of statics made before it was registered.
inline const std::filesystem::path &scratch_folder() {
    static const std::filesystem::path *folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "ulmaro-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto *made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return made;
    }();
    return *folder;
}

// Writes the bytes to a file of that name in the scratch folder and answers its path.
inline std::filesystem::path scratch_file(const std::string &name, const std::uint8_t *data, std::size_t size) {
    const std::filesystem::path path = scratch_folder() / name;
    std::filesystem::create_directories(path.parent_path());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror("scratch file");
        std::abort();
    }
    return path;
}

// An output stream that keeps nothing and counts what is written to it.
class counting_stream : public common::wo_stream {
public:
    void seek(std::int64_t offset, common::seek_where where) override {
        position_ = where == common::seek_where::beg ? static_cast<std::uint64_t>(offset)
                                                      : position_ + static_cast<std::uint64_t>(offset);
    }
    bool valid() override { return true; }
    std::uint64_t left() override { return ~std::uint64_t{0} - position_; }
    std::uint64_t tell() const override { return position_; }
    std::uint64_t size() override { return position_; }
    std::uint64_t write(const void *, std::uint64_t size) override {
        position_ += size;
        return size;
    }

private:
    std::uint64_t position_ = 0;
};

// An empty folder of that name in the scratch folder, for what one input writes; whatever an
// earlier input left there is removed first, so that nothing of it piles up.
inline std::filesystem::path fresh_folder(const std::string &name) {
    const std::filesystem::path path = scratch_folder() / name;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
    return path;
}

// The bytes of every regular file below the folder.
inline std::uint64_t bytes_under(const std::filesystem::path &folder) {
    std::uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            total += it->file_size(error);
        }
    }
    return total;
}

// Whether the bytes are UTF-8 text. YAML documents are Unicode: the emitter writes other bytes
// as escapes that read back as other characters, so a text that was not UTF-8 to begin with
// cannot be expected to come back byte for byte.
inline bool is_utf8(const std::uint8_t *data, std::size_t size) {
    try {
        const std::string text(reinterpret_cast<const char *>(data), size);
        return common::utf16_to_utf8(common::utf8_to_utf16(text)) == text;
    } catch (const std::range_error &) {
        return false;
    }
}

// Arms the oracle (common/fuzz_oracle.h) from construction to destruction. A target that sends
// requests holds one for the whole input, its teardown included, so that requests completed
// later (held ones, and those a host loop's callback completes) are judged as the ones a call
// completes at once.
class armed_oracle {
public:
    armed_oracle() { common::fuzz_oracle::arm(true); }
    ~armed_oracle() { common::fuzz_oracle::arm(false); }
    armed_oracle(const armed_oracle &) = delete;
    armed_oracle &operator=(const armed_oracle &) = delete;
};

// Ends the run with a message when a property that must hold does not: libFuzzer and the
// replay driver both report the abort with the input that caused it.
inline void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

} // namespace ulmaro::fuzz
