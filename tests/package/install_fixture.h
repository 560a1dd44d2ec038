#pragma once

// The installation tests' scene: a package manager on temporary drives (C:, E:, a write-protected
// Z: and a data folder), a generator for the packages it installs, and the log.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "sis_builder.h"
#include "support/captured_log.h"
#include "support/package_drives.h"

namespace ulmaro::test {

struct install_fixture {
    captured_log log;
    package_drives d;
    sis_builder packages;

    explicit install_fixture(const std::string &name)
        : d(name)
        , packages(name) {}

    std::int32_t install(const std::filesystem::path &package, drive_number drive = drive_e,
        const manager::progress_hook &progress = {}, const manager::cancel_hook &cancel = {}, bool silent = false,
        bool register_only = false) {
        return d.packages.install_package(
            common::host_path(package.string()), drive, progress, cancel, silent, register_only);
    }
    bool exists(const std::string &relative) const { return std::filesystem::exists(d.root / relative); }
    // Whether a file is being written into the folder below the root: an installation's staged
    // file, which it moves into place once the whole installation is done.
    bool writing_in(const std::string &relative) const {
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator(d.root / relative, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".~ulm") && name.ends_with(".new")) {
                return true;
            }
        }
        return false;
    }
    std::string content(const std::string &relative) const { return read_file((d.root / relative).string()); }
    // The regular files below the drive folders ("c", "e", "z", "data", or all), registry files
    // left out, sorted.
    std::vector<std::string> files(const char *drive = nullptr) const {
        std::vector<std::string> out;
        for (const char *folder : {"c", "e", "z", "data"}) {
            if (drive && std::string(drive) != folder) {
                continue;
            }
            for (const auto &entry : std::filesystem::recursive_directory_iterator(d.root / folder)) {
                const std::string path = std::filesystem::relative(entry.path(), d.root).string();
                if (entry.is_regular_file() && path.find("sisregistry") == std::string::npos) {
                    out.push_back(path);
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace ulmaro::test
