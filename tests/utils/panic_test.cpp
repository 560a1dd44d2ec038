// Panic descriptions from the user's panic.json in the base directory.

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "utils/panic.h"

using namespace ulmaro;

namespace {

struct panic_test : ::testing::Test {
    test::scratch_dir dir{"panic"};

    void SetUp() override { common::set_base_directory(common::host_path(dir.path.string())); }
    void TearDown() override {
        common::set_base_directory(common::host_path());
        epoc::load_panic_descriptions(common::host_path(dir / "absent.json"));
    }
    void write(const std::string &name, const std::string &text) { test::write_file(dir / name, text); }
};

}  // namespace

TEST_F(panic_test, descriptions_from_the_base_directory) {
    write("panic.json", R"({"Panic": {
        "KERN-EXEC": {"3": "Access violation", "0": "Bad handle", "7": ["not", "text"]},
        "E32USER-CBase": {"action": "script", "46": "Stray signal"}
    }})");
    epoc::load_panic_descriptions();
    EXPECT_EQ(epoc::get_panic_description("KERN-EXEC", 3), "Access violation");
    EXPECT_EQ(epoc::get_panic_description("KERN-EXEC", 0), "Bad handle");
    EXPECT_EQ(epoc::get_panic_description("KERN-EXEC", 4), std::nullopt);
    EXPECT_EQ(epoc::get_panic_description("KERN-EXEC", 7), std::nullopt);
    EXPECT_EQ(epoc::get_panic_description("USER", 3), std::nullopt);
    EXPECT_EQ(epoc::get_panic_description("E32USER-CBase", 46), "Stray signal");
    EXPECT_FALSE(epoc::panic_action_is_default("E32USER-CBase"));
    EXPECT_TRUE(epoc::panic_action_is_default("KERN-EXEC"));
    EXPECT_TRUE(epoc::panic_action_is_default("USER"));
}

TEST_F(panic_test, each_load_replaces_the_table) {
    write("first.json", R"({"Panic": {"KERN-EXEC": {"3": "first"}, "USER": {"1": "user"}}})");
    write("second.yml", "Panic:\n  KERN-EXEC:\n    3: second\n");
    write("no_panic.json", R"({"Other": {"KERN-EXEC": {"3": "x"}}})");
    write("broken.json", R"({"Panic": {"KERN-EXEC": {"3": "x")");

    epoc::load_panic_descriptions(common::host_path(dir / "first.json"));
    EXPECT_EQ(epoc::get_panic_description("USER", 1), "user");
    epoc::load_panic_descriptions(common::host_path(dir / "second.yml"));
    EXPECT_EQ(epoc::get_panic_description("KERN-EXEC", 3), "second");
    EXPECT_EQ(epoc::get_panic_description("USER", 1), std::nullopt);

    for (const char *name : {"no_panic.json", "broken.json", "absent.json"}) {
        epoc::load_panic_descriptions(common::host_path(dir / name));
        EXPECT_EQ(epoc::get_panic_description("KERN-EXEC", 3), std::nullopt) << name;
        EXPECT_TRUE(epoc::panic_action_is_default("KERN-EXEC"));
    }
}
