// System setup: the built-in data files written into the data folder.

#include "common/test_support.h"
#include "libretro/builtin_files.h"
#include "libretro/emulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace ulmaro::libretro {
namespace {

namespace fs = std::filesystem;

const fs::path shader_tree = fs::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources";

struct timespec modified(const fs::path &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

TEST(builtin_files, are_the_trees_shaders_written_only_when_missing_or_different) {
    // Every shader of the tree is in the table, byte for byte, at its path under resources/.
    std::size_t shaders = 0;
    for (const auto &entry : fs::recursive_directory_iterator(shader_tree)) {
        if (entry.is_regular_file()) {
            shaders++;
        }
    }
    EXPECT_EQ(builtin_file_count, shaders);
    EXPECT_GE(builtin_file_count, 29u);

    test::scratch_dir scratch("builtin-files");
    emulator emu;
    emu.data_folder = (scratch.path / "new/data").string();
    emu.write_builtin_files();
    for (const auto &entry : fs::recursive_directory_iterator(shader_tree)) {
        if (entry.is_regular_file()) {
            const fs::path written = scratch.path / "new/data/resources" / fs::relative(entry.path(), shader_tree);
            EXPECT_EQ(test::read_file(written.string()), test::read_file(entry.path().string())) << written;
        }
    }
    EXPECT_TRUE(fs::is_directory(scratch.path / "new/data/resources/upscale"));

    // Identical files are left as they are, times included; a changed byte or one byte more is
    // written over whole.
    const fs::path data = scratch.path / "new/data";
    const fs::path brush = data / "resources/brush.frag";
    const fs::path sharpen = data / "resources/upscale/sharpen.frag";
    const fs::path untouched = data / "resources/pen.vert";
    const auto brush_bytes = test::read_file(brush.string());
    std::string changed = brush_bytes;
    changed[3] ^= 1;
    test::write_file(brush.string(), changed);
    test::write_file(sharpen.string(), test::read_file(sharpen.string()) + "\n");
    const timespec before = modified(untouched);
    const timespec brush_before = modified(brush);
    ::sleep(1);
    emu.write_builtin_files();
    const timespec after = modified(untouched);
    EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec);
    EXPECT_NE(modified(brush).tv_sec, brush_before.tv_sec);
    EXPECT_EQ(test::read_file(brush.string()), brush_bytes);
    EXPECT_EQ(test::read_file(sharpen.string()), test::read_file((shader_tree / "upscale/sharpen.frag").string()));
}

TEST(builtin_files, a_file_that_cannot_be_written_is_logged_and_the_rest_go_on) {
    test::captured_log log;
    test::scratch_dir scratch("builtin-files-blocked");
    // A folder where a file should be.
    fs::create_directories(scratch.path / "resources/brush.frag");
    emulator emu;
    emu.data_folder = scratch.path.string();
    emu.write_builtin_files();
    EXPECT_EQ(log.count("Could not write " + (scratch.path / "resources/brush.frag").string()), 1);
    EXPECT_TRUE(fs::is_regular_file(scratch.path / "resources/upscale/2xBR.frag"));
}

} // namespace
} // namespace ulmaro::libretro
