#include "common/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/random.h"

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

TEST(names, os_versions_both_ways) {
    EXPECT_EQ(string_to_epocver("epoc81b"), epoc81b);
    EXPECT_EQ(string_to_epocver("epoc93"), epoc93fp2);
    EXPECT_EQ(string_to_epocver("epoc100"), epoc100);
    for (const char *other : {"EPOC94", "epoc9", "", "epoc95 "}) {
        EXPECT_EQ(string_to_epocver(other), epoc94) << other;
    }
    EXPECT_EQ(epocver_to_string(static_cast<epocver>(7)), nullptr);
    EXPECT_EQ(epocver_to_string(static_cast<epocver>(0)), nullptr);
    EXPECT_EQ(epocver_to_string(static_cast<epocver>(15)), nullptr);
    EXPECT_STREQ(epocver_to_string(epoc81a), "epoc81a");
    // Every name reads back as its own value.
    for (int v = 0; v <= 15; v++) {
        if (const char *name = epocver_to_string(static_cast<epocver>(v))) {
            EXPECT_EQ(string_to_epocver(name), v) << name;
        }
    }
}

TEST(names, languages_and_drives) {
    EXPECT_STREQ(get_language_name(0), "Test");
    EXPECT_STREQ(get_language_name(17), "Hugarian");
    EXPECT_STREQ(get_language_name(75), "Norwegian - Nynorsk");
    EXPECT_STREQ(get_language_name(98), "ZULU");
    EXPECT_STREQ(get_language_name(100), "Any");
    EXPECT_EQ(get_language_name(101), nullptr);
    EXPECT_EQ(get_language_name(static_cast<std::uint32_t>(-1)), nullptr);
    for (std::uint32_t code = 0; code <= 100; code++) {
        EXPECT_NE(get_language_name(code), nullptr) << code;
    }

    EXPECT_EQ(char16_to_drive(u'e'), 4);
    EXPECT_EQ(char16_to_drive(u'E'), 4);
    EXPECT_EQ(char16_to_drive(u'0'), '0' - 'a');
    EXPECT_EQ(drive_to_char16(25), u'Z');
    EXPECT_EQ(drive_to_char16(2), u'C');
}

TEST(names, random_range_stays_in_bounds) {
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(random_range(5, 5), 5u);
        const std::uint32_t r = random_range(10, 12);
        EXPECT_GE(r, 10u);
        EXPECT_LE(r, 12u);
    }
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 8; i++) {
        seen.insert(common::random());
    }
    EXPECT_GT(seen.size(), 1u);
}

} // namespace
