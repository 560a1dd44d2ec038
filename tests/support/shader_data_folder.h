#pragma once

// A data folder holding the graphics driver's shader files, as system setup writes them, made
// the base directory for the fixture's lifetime.

#include "common/path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace ulmaro::test {

struct shader_data_folder {
    explicit shader_data_folder(const std::string &name = "graphics_data") {
        root = std::filesystem::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::filesystem::copy(std::filesystem::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources",
            root / "resources", std::filesystem::copy_options::recursive);
        common::set_base_directory(common::host_path(root.string()));
    }
    ~shader_data_folder() {
        common::set_base_directory(common::host_path());
        std::filesystem::remove_all(root);
    }
    shader_data_folder(const shader_data_folder &) = delete;
    shader_data_folder &operator=(const shader_data_folder &) = delete;

    std::filesystem::path root;
};

} // namespace ulmaro::test
