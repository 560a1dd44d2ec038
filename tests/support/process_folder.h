#pragma once

// A folder below the build tree that belongs to one test process. CTest runs every test of a
// program as a process of its own, many at once, so a file that a test writes while it runs
// (a reference made by a Python script, a clip made by ffmpeg) must not sit where another
// process writes the same name: a reader there can meet a half-written file.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ulmaro::test {

class process_folder {
public:
    explicit process_folder(const std::string &name)
        : path_(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" / (name + "-" + std::to_string(::getpid()))) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_);
    }
    ~process_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    process_folder(const process_folder &) = delete;
    process_folder &operator=(const process_folder &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ulmaro::test
