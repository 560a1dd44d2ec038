#include "common/checked_join.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/cvt.h"

using namespace ulmaro::common;

namespace {

TEST(checked_join, joins_names_that_stay_below_the_root) {
    struct row {
        const char *name;
        const char *expected;
    };
    for (const row r : {row{"a", "/root/a"}, row{"a\\b/c", "/root/a/b/c"}, row{"", "/root"},
             row{"./x", "/root/./x"}, row{"..x/y..", "/root/..x/y.."},
             row{"a/./b", "/root/a/./b"}, row{"ab:c", "/root/ab:c"}}) {
        const auto narrow = checked_join(host_path("/root"), std::string_view(r.name));
        ASSERT_TRUE(narrow) << r.name;
        EXPECT_EQ(narrow->string(), r.expected);
        const auto wide = checked_join(host_path("/root"), std::u16string_view(utf8_to_utf16(r.name)));
        ASSERT_TRUE(wide) << r.name;
        EXPECT_EQ(wide->string(), r.expected);
    }
}

TEST(checked_join, refuses_names_that_could_leave_the_root) {
    for (const std::string &name : std::initializer_list<std::string>{"..", "../x", "a/../../x", "a\\..\\..", "a/..", "/etc/passwd", "\\x",
             "//server/share", "C:\\x", "c:x", "Z:", std::string("a\0/b", 4)}) {
        EXPECT_FALSE(is_contained_name(name)) << name;
        EXPECT_FALSE(checked_join(host_path("/root"), std::string_view(name))) << name;
        const std::u16string wide(name.begin(), name.end());
        EXPECT_FALSE(checked_join(host_path("/root"), std::u16string_view(wide))) << name;
    }
}

TEST(checked_join, refuses_utf16_names_that_do_not_convert_unit_for_unit) {
    // An unpaired surrogate anywhere, the last unit too: dropped, it would turn ".." and a
    // surrogate into "..", or a name into another file's.
    for (const std::u16string &name : {std::u16string{u'.', u'.', char16_t(0xD800)},
             std::u16string{u'a', char16_t(0xDC00), u'b'}, std::u16string{u'a', u'.', u't', char16_t(0xD800)},
             std::u16string{u'a', u'.', u't', char16_t(0xDC00)}, std::u16string{char16_t(0xDBFF), u'x'}}) {
        EXPECT_FALSE(checked_join(host_path("/root"), std::u16string_view(name)));
        EXPECT_FALSE(checked_map_guest_path_to_host(host_path("/root"), guest_path(name)));
        EXPECT_THROW(host_path{std::u16string_view(name)}, std::range_error);
    }
    const auto ok = checked_join(host_path("/root"), std::u16string_view(u"sys\\bin\\\u00C4.dll"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->string(), "/root/sys/bin/\xC3\x84.dll");
}

} // namespace
