#pragma once

// A scratch base directory for one test, and a logger that keeps every line in a string.

#include "common/log.h"
#include "common/path.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace ulmaro::config_test {

struct base_folder {
    std::filesystem::path dir;
    base_folder() {
        dir = std::filesystem::temp_directory_path() /
              ("ulmaro_config_" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        common::set_base_directory(common::host_path(dir.string()));
    }
    ~base_folder() {
        common::set_base_directory(common::host_path());
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path operator/(const std::string &name) const { return dir / name; }
};

inline void write_file(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct captured_log {
    std::ostringstream out;
    captured_log() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        sink->set_pattern("%v");
        log::shared_logger = std::make_shared<spdlog::logger>("test", sink);
        log::shared_logger->set_level(spdlog::level::trace);
        log::active_filter = std::make_unique<log::level_filter>();
    }
    ~captured_log() {
        log::shared_logger.reset();
        log::active_filter.reset();
    }
    std::string text() const { return out.str(); }
};

} // namespace ulmaro::config_test
