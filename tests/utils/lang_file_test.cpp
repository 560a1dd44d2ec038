// The language variant of a resource file, looked up on host drives through
// the I/O system.

#include <filesystem>

#include <gtest/gtest.h>

#include "common/cvt.h"
#include "common/test_support.h"
#include "utils/lang_file.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using common::guest_path;

namespace {

struct lang_file_test : ::testing::Test {
    test::scratch_dir z{"lang-z"};
    test::scratch_dir c{"lang-c"};
    io_system io;

    void SetUp() override {
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        ASSERT_TRUE(io.mount_host_dir(drive_z, drive_media::physical, 0, z / ""));
        ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, 0, c / ""));
        std::filesystem::create_directories(z / "resource/apps");
        std::filesystem::create_directories(c / "resource/apps");
    }
    void touch(const test::scratch_dir &drive, const std::string &name) { test::write_file(drive / name, "x"); }
    guest_path nearest(const char16_t *path, std::int32_t language, std::int32_t drive) {
        return utils::get_nearest_lang_file(io, guest_path(path), language, drive);
    }
};

}  // namespace

TEST_F(lang_file_test, exact_language_then_default_then_any_variant) {
    const char16_t *calc = u"Z:\\resource\\apps\\calc.rsc";
    EXPECT_TRUE(nearest(calc, 1, drive_z).empty());

    touch(z, "resource/apps/calc.r03");
    EXPECT_EQ(nearest(calc, 1, drive_z), guest_path(u"Z:\\resource\\apps\\calc.r03"));
    touch(z, "resource/apps/calc.rsc");
    EXPECT_EQ(nearest(calc, 1, drive_z), guest_path(u"Z:\\resource\\apps\\calc.rsc"));
    touch(z, "resource/apps/calc.r01");
    EXPECT_EQ(nearest(calc, 1, drive_z), guest_path(u"Z:\\resource\\apps\\calc.r01"));
    // Any extension asks for the same variants; two digits at least, more when needed.
    EXPECT_EQ(nearest(u"Z:\\resource\\apps\\calc.r99", 1, drive_z), guest_path(u"Z:\\resource\\apps\\calc.r01"));
    touch(z, "resource/apps/calc.r102");
    EXPECT_EQ(nearest(calc, 102, drive_z), guest_path(u"Z:\\resource\\apps\\calc.r102"));
}

TEST_F(lang_file_test, the_drive_argument_decides_the_drive) {
    touch(c, "resource/apps/calc.rsc");
    EXPECT_EQ(nearest(u"resource\\apps\\calc.rsc", 1, drive_c), guest_path(u"C:\\resource\\apps\\calc.rsc"));
    EXPECT_EQ(nearest(u"Z:\\resource\\apps\\calc.rsc", 1, drive_c), guest_path(u"C:\\resource\\apps\\calc.rsc"));
    EXPECT_TRUE(nearest(u"C:\\resource\\apps\\calc.rsc", 1, drive_z).empty());
}

TEST(lang_file, language_file_names) {
    const struct {
        const char16_t *path;
        std::int32_t language;
        bool matches;
    } cases[] = {
        {u"calc.r01", 1, true}, {u"calc.r01", 2, false}, {u"calc.rsc", 1, true}, {u"calc.rsc", 37, true},
        {u"calc.r102", 102, true}, {u"calc.r0x10", 16, true}, {u"calc.r", 0, false}, {u"calc", 0, false},
        {u"calc.RSC", 1, false}, {u"calc.rxy", 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utils::is_lang_file_name(guest_path(c.path), ".rsc", c.language), c.matches)
            << common::utf16_to_utf8(c.path) << " " << c.language;
    }
}
