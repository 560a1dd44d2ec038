/*
 * Runs the directory iterators over a small real folder tree built anew for each fixture test,
 * then checks the wildcard functions they are paired with on plain strings. The last part of an
 * iterator's path is its name pattern, so the iterator tests vary that part and compare the names
 * that come back as sets. The return codes matter as much as the names: 0 is an entry, -1 the end,
 * -2 a folder that is not there. The last test holds the matcher against std::regex on generated
 * input.
 */
#include "common/dir_iterator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "common/host_fs.h"
#include "common/wildcard.h"

using namespace ulmaro::common;

namespace {

// Stops at any result but 0, so a failed iterator and an empty one both give an empty set.
// Collecting into a set makes the order in which the file system lists names irrelevant.
std::set<std::string> names_of(dir_iterator &iterator) {
    std::set<std::string> names;
    dir_entry entry;
    while (iterator.next_entry(entry) == 0) {
        names.insert(entry.name.string());
    }
    return names;
}

// The names come in near pairs, so that a pattern that is too loose picks up a neighbour:
// a.yml.bak ends past .yml, file10.dat has one digit more than file1.dat, and aab(1).txt would fit
// a+b(1).txt if the plus still meant repetition.
class dir_iterator_test : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ulmaro_dir_iter_XXXXXX";
        // mkdtemp writes the unique name over the X characters in place, hence the mutable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Each file gets four bytes, the size the detail test expects.
        for (const char *name : {"a.yml", "B.Yml", "a.yml.bak", "a+b(1).txt", "aab(1).txt", "file1.dat", "file10.dat"}) {
            std::ofstream(root_ + "/" + name) << "1234";
        }
        create_directory(host_path(root_ + "/x"));
        std::ofstream(root_ + "/x/inside") << "";
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string root_;
};

TEST_F(dir_iterator_test, lists_everything_or_what_the_pattern_matches) {
    standard_dir_iterator all(host_path(root_ + "/"));
    EXPECT_TRUE(all.is_valid());
    const auto everything = names_of(all);
    // Seven files, the folder x, and the two dot entries.
    EXPECT_EQ(everything.size(), 10u);
    EXPECT_TRUE(everything.count(".") && everything.count(".."));

    // A backslash separates like a slash here, and case is ignored. a.yml.bak stays out because
    // the pattern has to cover the whole name.
    standard_dir_iterator yml(host_path(root_ + "\\*.YML"));
    EXPECT_EQ(names_of(yml), (std::set<std::string>{"a.yml", "B.Yml"}));
    standard_dir_iterator escaped(host_path(root_ + "/a+b(1).txt"));
    EXPECT_EQ(names_of(escaped), (std::set<std::string>{"a+b(1).txt"}));
    standard_dir_iterator one(host_path(root_ + "/file?.dat"));
    EXPECT_EQ(names_of(one), (std::set<std::string>{"file1.dat"}));

    // An empty sub path lists the folder itself, not names like it in its parent.
    const auto inside = make_directory_iterator(host_path(root_ + "/x"));
    EXPECT_EQ(names_of(*inside), (std::set<std::string>{".", "..", "inside"}));
    const auto pattern = make_directory_iterator(host_path(root_), "*.dat");
    EXPECT_EQ(names_of(*pattern), (std::set<std::string>{"file1.dat", "file10.dat"}));
}

TEST_F(dir_iterator_test, detail_and_end_states) {
    // Matches a+b(1).txt, aab(1).txt, file1.dat and file10.dat. The folder x has no 1 in its name,
    // so one type and one size hold for all four.
    standard_dir_iterator it(host_path(root_ + "/*1*"));
    it.detail = true;
    dir_entry entry;
    int seen = 0;
    while (it.next_entry(entry) == 0) {
        seen++;
        const std::string &name = entry.name.string();
        EXPECT_EQ(entry.type, 3) << name;
        EXPECT_EQ(entry.size, 4u) << name;
    }
    EXPECT_EQ(seen, 4);
    // Reaching the end makes the iterator invalid, and asking again keeps giving -1 instead of
    // starting over.
    EXPECT_FALSE(it.is_valid());
    EXPECT_EQ(it.next_entry(entry), -1);
    EXPECT_EQ(it.next_entry(entry), -1);

    // Without detail, type and size keep what the record held.
    standard_dir_iterator plain(host_path(root_ + "/x/inside"));
    // Marker values that a real entry of this empty file would not give, so any write to the
    // fields shows.
    entry.type = 77;
    entry.size = 99;
    ASSERT_EQ(plain.next_entry(entry), 0);
    EXPECT_EQ(entry.type, 77);
    EXPECT_EQ(entry.size, 99u);

    standard_dir_iterator missing(host_path(root_ + "/none/"));
    EXPECT_FALSE(missing.is_valid());
    EXPECT_EQ(missing.next_entry(entry), -2);
    // An existing folder without a match is invalid from the start as well, but its -1 differs
    // from the -2 of a missing folder.
    standard_dir_iterator empty(host_path(root_ + "/nothing*"));
    EXPECT_FALSE(empty.is_valid());
    EXPECT_EQ(empty.next_entry(entry), -1);
}

TEST(wildcard, conversion_and_matching) {
    // With false as second argument the expression starts with (?i); with true that prefix is
    // absent.
    EXPECT_EQ(wildcard_to_regex_string("*.t?t", false), "(?i).*\\.t.t");
    EXPECT_EQ(wildcard_to_regex_string("a+b(1)[x]{2}^$|\\-z", true), "a\\+b\\(1\\)\\[x\\]\\{2\\}\\^\\$\\|\\\\-z");
    EXPECT_EQ(wildcard_to_regex_wstring(L"\u00C4*.+", true), L"\u00C4.*\\.\\+");
    // A wide unit above 127 whose low byte is '.' is not escaped.
    EXPECT_EQ(wildcard_to_regex_wstring(std::wstring(1, wchar_t(0x12E)), true), std::wstring(1, wchar_t(0x12E)));

    struct row {
        const char *text;
        const char *pattern;
        bool ignore_case;
        bool matches;
    };
    // The \xC3 rows show that ? takes a whole two-byte character, and the \xFF row that a pattern
    // which is not valid UTF-8 matches nothing.
    const row rows[] = {
        {"file1.dat", "file?.dat", false, true},
        {"file10.dat", "file?.dat", false, false},
        {"README.TXT", "*.txt", true, true},
        {"README.TXT", "*.txt", false, false},
        {"a.yml.bak", "*.yml", true, false},
        {"a+b(1).txt", "a+b(1).txt", false, true},
        {"aab(1).txt", "a+b(1).txt", false, false},
        {"\xC3\x84rger", "?rger", false, true},
        {"\xC3\xA4rger", "\xC3\x84*", true, true},
        {"anything", "*", false, true},
        {"", "*", false, true},
        {"x", "", false, false},
        {"x", "\xFF", false, false},
        // The literal text around the wildcards, both ends, overlapping or not.
        {"image/png", "image/*", false, true},
        {"video/mp4", "image/*", false, false},
        {"IMAGE/png", "image/*", true, true},
        {"a", "a*a", false, false},
        {"aa", "a*a", false, true},
        {"abc", "abc", false, true},
        {"abcd", "abc", false, false},
        {"x.txt", "*.TXT", true, true},
        // Folding without case pairs k with the Kelvin sign.
        {"\xE2\x84\xAA" "b", "k*", true, true},
    };
    for (const row &r : rows) {
        EXPECT_EQ(match_wildcard_view(std::string_view(r.text), std::string_view(r.pattern), r.ignore_case), r.matches)
            << r.text << " ~ " << r.pattern;
        // The view form answers with a bool, these two with 0 or -1, and all three have to agree
        // on every row.
        EXPECT_EQ(match_wildcard(r.text, r.pattern, r.ignore_case), r.matches ? 0 : -1);
        EXPECT_EQ(match_wildcard_u8(r.text, r.pattern, r.ignore_case), r.matches ? 0 : -1);
    }
    EXPECT_TRUE(match_wildcard_wstr_view(L"\u00C4rger.TXT", L"\u00E4*.txt", true));
    EXPECT_EQ(match_wildcard_wstr(L"abc", L"a?d", true), -1);
    // A lone surrogate is not valid text, so even * does not match it.
    EXPECT_EQ(match_wildcard_wstr(std::wstring(1, wchar_t(0xD800)), L"*", true), -1);
}

// Whatever path a match takes, it answers as a plain regular expression does: short ASCII texts
// and patterns over a small alphabet, so that stars must step back, against std::regex.
TEST(wildcard, matches_as_a_regular_expression_does) {
    // A fixed seed makes a failing pair come up again on the next run.
    std::mt19937 random(7);
    const auto word = [&](std::string_view alphabet, std::size_t most) {
        std::string out(random() % (most + 1), ' ');
        for (char &c : out) {
            c = alphabet[random() % alphabet.size()];
        }
        return out;
    };
    for (int i = 0; i < 3000; i++) {
        // The pattern alphabet lacks c, so a c in the text can be matched by a wildcard alone.
        const std::string text = word("abc", 8);
        const std::string pattern = word("ab*?", 6);
        std::string expression;
        for (const char c : pattern) {
            // Letters need no escaping here: a*?b becomes a.*.b, which regex_match applies to the
            // whole text.
            expression += c == '*' ? std::string(".*") : c == '?' ? std::string(".") : std::string(1, c);
        }
        const bool expected = std::regex_match(text, std::regex(expression));
        ASSERT_EQ(match_wildcard_view(std::string_view(text), std::string_view(pattern), false), expected)
            << text << " ~ " << pattern;
        // Both words are lower case throughout, so ignoring case may not change the answer.
        ASSERT_EQ(match_wildcard_view(std::string_view(text), std::string_view(pattern), true), expected)
            << text << " ~ " << pattern;
    }
}

} // namespace
