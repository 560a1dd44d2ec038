/*
 * Runs the string and bit helpers on literal inputs and compares the results with literal expected
 * values. Table-driven tests loop over rows and stream the row's text into a failure, because the
 * source line alone would not tell which row broke. No state passes between the tests, so their
 * order does not matter.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bits.h"

using namespace ulmaro::common;

namespace {

TEST(strings, compare_ignore_case_orders_like_signed_lowered_bytes) {
    EXPECT_EQ(compare_ignore_case("Readme", "README"), 0);
    EXPECT_EQ(compare_ignore_case("abc", "abcd"), -1);
    EXPECT_EQ(compare_ignore_case("abcd", "abc"), 1);
    // The byte 0xC3 is -61 as a signed char, below 'a' at 97, hence -1. UTF-16 units are unsigned,
    // so U+00E4 (228) sorts after 'a' further down.
    EXPECT_EQ(compare_ignore_case("\xC3\xA4", "a"), -1);
    EXPECT_EQ(compare_ignore_case_u16(u"Readme", u"rEADME"), 0);
    EXPECT_EQ(compare_ignore_case_u16(u"b", u"A"), 1);
    EXPECT_EQ(compare_ignore_case_u16(u"\u00E4", u"a"), 1);
}

TEST(strings, case_changes) {
    EXPECT_EQ(lowercase_string("ReadMe.TXT\xC3\x84"), "readme.txt\xC3\x84");
    EXPECT_EQ(uppercase_string("ReadMe.txt"), "README.TXT");
    EXPECT_EQ(lowercase_ucs2_string(u"ABC.Sis"), u"abc.sis");
}

TEST(strings, find_nth_counts_overlapping_occurrences) {
    struct row {
        const char *text;
        const char *sub;
        std::size_t n;
        std::size_t pos;
        std::size_t expected;
    };
    // n counts from 1 and pos is where the search begins: in "a.b.c.d" from 2 the dots lie at 3
    // and 5, so the second is at 5.
    const row rows[] = {
        {"aaaa", "aa", 1, 0, 0},
        {"aaaa", "aa", 2, 0, 1},
        {"aaaa", "aa", 3, 0, 2},
        {"aaaa", "aa", 4, 0, std::string::npos},
        {"a.b.c.d", ".", 2, 2, 5},
        {"abc", "abcd", 1, 0, std::string::npos},
        {"abc", "bc", 1, 2, std::string::npos},
        {"abc", "", 1, 3, 3},
        {"abc", "", 1, 4, std::string::npos},
    };
    for (const row &r : rows) {
        EXPECT_EQ(find_nth(r.text, r.sub, r.n, r.pos), r.expected) << r.text << " " << r.sub << " " << r.n;
    }
}

TEST(strings, erase_all_removes_left_to_right) {
    struct row {
        const char *text;
        const char *sub;
        const char *expected;
    };
    // Text joined by a removal is not searched again: taking "ab" out of "aabb" leaves "ab", which
    // stays.
    for (const row r : {row{"axxbxx", "xx", "ab"}, row{"aabb", "ab", "ab"}, row{"abc", "", "abc"}, row{"xxxx", "xx", ""}}) {
        std::string s = r.text;
        erase_all(s, r.sub);
        EXPECT_EQ(s, r.expected) << r.text;
    }
}

TEST(strings, split_keeps_only_non_empty_pieces) {
    EXPECT_EQ(split_string16(u" a  b ", u" "), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_TRUE(split_string16(u"", u" ").empty());
    EXPECT_EQ(split_string16(u"ab", u" "), (std::vector<std::u16string>{u"ab"}));
    EXPECT_EQ(split_string("x::y::", "::"), (std::vector<std::string>{"x", "y"}));
}

TEST(bits, counting_and_scaling) {
    EXPECT_EQ(count_trailing_zeros(0), 64);
    EXPECT_EQ(count_trailing_zeros(0x8000000000000000ULL), 63);
    EXPECT_EQ(count_leading_zeros(1), 31);
    EXPECT_EQ(bit_width(1), 1);
    EXPECT_EQ(bit_width(0x80000000u), 32);
    EXPECT_EQ(bit_width(0x1234u), 13);
    EXPECT_EQ(count_ones(0xF0F0F0F1u), 17);
    // The product is 2^80, so it needs a 128-bit intermediate before the division brings it to
    // 2^60.
    EXPECT_EQ(muldiv_u128(1ULL << 40, 1ULL << 40, 1ULL << 20), 1ULL << 60);
    // The product, 4.29e21, is far beyond 64 bits.
    EXPECT_EQ(muldiv_u128(1'000'000'000'000ULL, 0xFFFFFFFFu, 1'000'000), 4'294'967'295'000'000ULL);
    EXPECT_TRUE(always_true());
}

} // namespace
