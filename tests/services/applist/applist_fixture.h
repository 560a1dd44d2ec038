#pragma once

// What the application list tests share: the fixture files written by make_registrations.py, a
// font and bitmap server stand-in that counts the bitmaps it makes and frees, and drives on
// host folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/applist/icon_bitmaps.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

namespace ulmaro::test {

inline std::filesystem::path applist_fixture(const std::string &relative) {
    return std::filesystem::path(ULMARO_TEST_APPLIST_DIR) / relative;
}

inline std::vector<std::uint8_t> applist_fixture_bytes(const std::string &relative) {
    std::ifstream in(applist_fixture(relative), std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Bitmaps by handle, with the pixel bytes each was made from.
class counting_bitmaps : public service::icon_bitmaps {
public:
    std::uint32_t create_bitmap(const service::icon_bitmap_create_info &info) override {
        std::lock_guard guard(lock);
        const std::uint32_t handle = next++;
        live[handle] = {info, std::vector<std::uint8_t>(info.data, info.data + info.data_size)};
        return handle;
    }
    void free_bitmap(std::uint32_t handle) override {
        std::lock_guard guard(lock);
        EXPECT_EQ(live.erase(handle), 1u) << "bitmap " << handle << " freed twice or never made";
        freed.insert(handle);
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> bitmap_size(std::uint32_t handle) override {
        std::lock_guard guard(lock);
        const auto found = live.find(handle);
        if (found == live.end()) {
            return std::nullopt;
        }
        return std::make_pair(found->second.first.width, found->second.first.height);
    }

    std::mutex lock;
    std::uint32_t next = 0x100;
    std::map<std::uint32_t, std::pair<service::icon_bitmap_create_info, std::vector<std::uint8_t>>> live;
    std::set<std::uint32_t> freed;
};

// A copy of a fixture tree (eka1 or eka2) in a scratch folder, its drive folders mounted on the
// letters given, all as host folders.
struct applist_drives {
    std::filesystem::path root;
    io_system io;

    applist_drives(const std::string &tree, const std::string &name)
        : root(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" /
              ("applist-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::filesystem::copy(applist_fixture(tree), root, std::filesystem::copy_options::recursive);
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
    }
    ~applist_drives() {
        io.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    applist_drives(const applist_drives &) = delete;
    applist_drives &operator=(const applist_drives &) = delete;

    void mount(drive_number drive, const std::string &folder) {
        std::filesystem::create_directories(root / folder);
        ASSERT_TRUE(io.mount_host_dir(drive, drive_media::physical, internal, (root / folder).string() + "/"));
    }
};

} // namespace ulmaro::test
