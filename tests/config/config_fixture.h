/*
 * Gives each configuration test its own folder on disk and points the program's base directory at
 * it for as long as the fixture object lives.
 */
#pragma once

// A scratch base directory for one test, and a logger that keeps every line in a string.

#include "support/captured_log.h"
#include "common/path.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace ulmaro::config_test {

struct base_folder {
    std::filesystem::path dir;
    base_folder() {
        // Suite, test name and process id together keep test processes running at the same time
        // out of each other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("ulmaro_config_" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(getpid()));
        // A run that ended early may have left files under the same name.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        common::set_base_directory(common::host_path(dir.string()));
    }
    ~base_folder() {
        // The base directory is reset first, so it never names a folder that is already gone.
        common::set_base_directory(common::host_path());
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path operator/(const std::string &name) const { return dir / name; }
};

inline void write_file(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back on
    // return.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using test::captured_log;

} // namespace ulmaro::config_test
