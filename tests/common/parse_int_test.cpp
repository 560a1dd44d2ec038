#include "common/strings.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace ulmaro::common;
using ulmaro::test::scratch_dir;

namespace {

struct parse_case {
    std::string text;
    std::int32_t fallback;
    std::int32_t base;
};

TEST(parse_int, documented_cases) {
    struct row {
        parse_case in;
        std::int32_t expected;
    };
    const std::vector<row> rows = {
        {{"42", 0, -1}, 42},
        {{"-42", 0, -1}, -42},
        {{"0x1F", 0, -1}, 31},
        {{"0b101", 0, -1}, 5},
        {{"0o17", 0, -1}, 15},
        {{"017", 0, -1}, 17},
        {{"0x", 7, -1}, 7},
        {{"-", 7, -1}, 7},
        {{"", 7, 10}, 7},
        {{"12a", 7, 10}, 7},
        {{"1f", 7, 16}, 31},
        {{"1F", 7, 16}, 31},
        {{"0x10", 7, 16}, 7},
        {{"-0x10", 7, -1}, 7},
        {{"0x-10", 7, -1}, -16},
        {{" 5", 7, 10}, 7},
        {{"5 ", 7, 10}, 7},
        {{"+5", 7, 10}, 7},
        {{"10", 7, 1}, 7},
        {{"10", 7, 37}, 7},
        {{"4294967297", 0, 10}, 1},
        {{"zz", 0, 36}, 35 * 36 + 35},
        {{"-2147483648", 0, 10}, -2147483647 - 1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(parse_int(r.in.text, r.in.fallback, r.in.base), r.expected)
            << "text '" << r.in.text << "' base " << r.in.base;
    }
}

// Random texts over digits, letters, prefixes, signs and separators, in every kind of base,
// against the reference built on Python's int().
TEST(parse_int, agrees_with_python_int) {
    scratch_dir dir("parse_int");
    std::vector<parse_case> cases;
    // Half the texts from the whole alphabet, half from digits alone, so that both the refusals
    // and the values are reached.
    const std::string alphabet = "0123456789abfxzABFXOZob-+ ._";
    const std::string digits = "0123456789abcdefABCDEF";
    const std::vector<std::int32_t> bases = {-1, -1, -1, 2, 8, 10, 16, 36, 0, 1, 37, -2};
    std::mt19937 rng(36);
    for (int i = 0; i < 4000; i++) {
        std::string text;
        const std::size_t length = rng() % 13;
        if (rng() % 3 == 0) {
            text = (rng() % 2 ? "0x" : "0b");
        }
        const std::string &letters = i % 2 ? alphabet : digits;
        if (i % 4 == 2) {
            text += '-';
        }
        while (text.size() < length) {
            text += letters[rng() % letters.size()];
        }
        cases.push_back({text, static_cast<std::int32_t>(rng() % 100) - 50, bases[rng() % bases.size()]});
    }
    std::ofstream in(dir / "in.txt");
    for (const parse_case &c : cases) {
        in << c.base << ' ' << c.fallback << ' '
           << ulmaro::test::to_hex(reinterpret_cast<const std::uint8_t *>(c.text.data()), c.text.size()) << '\n';
    }
    in.close();
    int status = -1;
    ulmaro::test::run_command("python3 " ULMARO_SOURCE_DIR "/tests/common/parse_int_reference.py '" +
                                  (dir / "in.txt") + "' '" + (dir / "out.txt") + "'",
                              &status);
    ASSERT_EQ(status, 0);
    std::ifstream out(dir / "out.txt");
    std::size_t parsed = 0;
    for (const parse_case &c : cases) {
        std::int64_t expected = 0;
        ASSERT_TRUE(out >> expected);
        EXPECT_EQ(parse_int(c.text, c.fallback, c.base), expected) << "text '" << c.text << "' base " << c.base;
        parsed += expected != c.fallback;
    }
    // The random texts must reach the value path, not only the fallback.
    EXPECT_GT(parsed, cases.size() / 10);
}

} // namespace
