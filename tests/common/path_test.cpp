#include "common/path.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "common/cvt.h"

using namespace ulmaro::common;

namespace {

std::u16string u(const std::string &s) {
    return utf8_to_utf16(s);
}

enum class style { guest, host, both };

struct decomposition_case {
    const char *label; // the test's name
    const char *path;
    style where;
    const char *root_name;
    const char *root_directory;
    const char *root_path;
    const char *relative_path;
    const char *filename;
    const char *file_directory;
};

class decomposition : public testing::TestWithParam<decomposition_case> {};

// Each row is checked in both encodings, in the styles the row names.
TEST_P(decomposition, narrow_and_utf16_agree_with_the_rules) {
    const decomposition_case &c = GetParam();
    for (const bool symbian : {true, false}) {
        if ((c.where == style::guest && !symbian) || (c.where == style::host && symbian)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "path '" << c.path << "' " << (symbian ? "guest" : "host"));
        const std::string p = c.path;
        EXPECT_EQ(root_name(p, symbian), c.root_name);
        EXPECT_EQ(root_directory(p, symbian), c.root_directory);
        EXPECT_EQ(root_path(p, symbian), c.root_path);
        EXPECT_EQ(relative_path(p, symbian), c.relative_path);
        EXPECT_EQ(filename(p), c.filename);
        EXPECT_EQ(file_directory(p), c.file_directory);

        const std::u16string q = u(p);
        EXPECT_EQ(root_name_u16(q, symbian), u(c.root_name));
        EXPECT_EQ(root_directory_u16(q, symbian), u(c.root_directory));
        EXPECT_EQ(root_path_u16(q, symbian), u(c.root_path));
        EXPECT_EQ(relative_path_u16(q, symbian), u(c.relative_path));
        EXPECT_EQ(filename_u16(q), u(c.filename));
        EXPECT_EQ(file_directory_u16(q), u(c.file_directory));
    }
}

INSTANTIATE_TEST_SUITE_P(edge_table, decomposition,
    testing::Values(
        decomposition_case{"empty", "", style::both, "", "", "", "", "", ""},
        decomposition_case{"relative_name", "a", style::both, "", "", "", "a", "a", ""},
        decomposition_case{"drive_only", "C:", style::both, "C:", "", "C:", "", "", "C:"},
        decomposition_case{"drive_root", "C:\\", style::both, "C:", "\\", "C:\\", "", "", "C:\\"},
        decomposition_case{"drive_relative", "C:foo", style::both, "C:", "", "C:", "foo", "foo", "C:"},
        decomposition_case{"drive_file", "C:\\a\\b.txt", style::both, "C:", "\\", "C:\\", "a\\b.txt", "b.txt", "C:\\a\\"},
        decomposition_case{"drive_folder", "C:\\a\\", style::both, "C:", "\\", "C:\\", "a\\", "", "C:\\a\\"},
        decomposition_case{"rooted_name", "\\a", style::both, "", "\\", "\\", "a", "a", "\\"},
        decomposition_case{"host_network_name", "//srv/share/x", style::host, "//srv", "/", "//srv", "/share/x", "x", "//srv/share/"},
        decomposition_case{"guest_double_slash", "//srv/share/x", style::guest, "", "/", "", "//srv/share/x", "x", "//srv/share/"},
        decomposition_case{"guest_network_name", "\\\\srv\\share\\x", style::guest, "", "\\", "\\\\srv", "\\share\\x", "x", "\\\\srv\\share\\"},
        decomposition_case{"host_backslashes", "\\\\srv\\share\\x", style::host, "", "", "", "\\\\srv\\share\\x", "x", "\\\\srv\\share\\"},
        decomposition_case{"host_two_slashes", "//", style::host, "", "", "", "//", "", "//"},
        decomposition_case{"guest_two_backslashes", "\\\\", style::guest, "", "\\", "", "\\\\", "", "\\\\"}),
    [](const testing::TestParamInfo<decomposition_case> &info) { return std::string(info.param.label); });

TEST(path_names, only_whole_separator_and_colon_units_split_utf16_names) {
    // U+013A and U+4E00 share a low byte with ':' and nothing else; they are ordinary letters.
    const std::u16string a = u"dir\\b\u4E00";
    EXPECT_EQ(filename_u16(a), u"b\u4E00");
    const std::u16string b = u"\u013Ax\u012F";
    EXPECT_EQ(filename_u16(b), b);
    EXPECT_EQ(root_name_u16(b, true), u"");
}

TEST(path_names, extensions_of_the_path_types_look_at_the_file_name_only) {
    struct row {
        const char *path;
        const char *extension;
    };
    for (const row r : {row{"a.b.c", ".c"}, row{".hidden", ".hidden"}, row{".", "."}, row{"..", "."},
             row{"dir.d\\file", ""}, row{"C:\\a\\b.TXT", ".TXT"}}) {
        EXPECT_EQ(guest_path(r.path).extension().string(), r.extension) << r.path;
        EXPECT_EQ(host_path(r.path).extension().string(), r.extension) << r.path;
    }
    EXPECT_EQ(replace_extension("dir.d\\file", ".new"), "dir.new");
    EXPECT_EQ(replace_extension_u16(u"dir.d\\file", u".new"), u"dir.new");
    EXPECT_EQ(guest_path("dir.d\\file").replace_extension(u".new").string(), "dir.d\\file.new");
    EXPECT_EQ(host_path("dir.d/file.old").replace_extension(".r01").string(), "dir.d/file.r01");
    EXPECT_EQ(replace_extension("noext", ".x"), "noext.x");

    EXPECT_TRUE(guest_path("C:\\a\\B.SIS").extension_equals(guest_path(".sis")));
    EXPECT_FALSE(guest_path("C:\\a\\B.SIS").extension_equals(guest_path(".sisx")));
    EXPECT_TRUE(host_path("a/b.yml").extension_equals(".yml"));
    EXPECT_FALSE(host_path("a/b.yml").extension_equals(".YML"));
    EXPECT_THROW(host_path("a/b.yml").extension_equals(std::string_view(".y\0l", 4)), std::invalid_argument);
}

struct join_case {
    bool symbian;
    const char *a;
    const char *b;
    const char *expected;
};

TEST(path_join, joins_with_one_style_separator) {
    const join_case cases[] = {
        {true, "C:\\a", "b", "C:\\a\\b"},
        {true, "C:\\a\\", "\\\\b", "C:\\a\\b"},
        {true, "C:\\a\\", "\\/b", "C:\\a\\\\b"},
        {true, "C:\\a\\", "\\\\", "C:\\a\\"},
        {true, "", "b/c", "b\\c"},
        {true, "a/b", "", "a\\b"},
        {true, "", "", ""},
        {true, "C:\\a", "D:\\b", "C:\\a\\D:\\b"},
        {true, "C:\\a", "..\\.\\b", "C:\\a\\..\\.\\b"},
        {false, "/home/u", "d\\e", "/home/u/d/e"},
        {false, "/home/u/", "/etc", "/home/u/etc"},
        {false, "/home/u", "/etc", "/home/u/etc"},
    };
    for (const join_case &c : cases) {
        EXPECT_EQ(add_path(c.a, c.b, c.symbian), c.expected) << c.a << " + " << c.b;
        EXPECT_EQ(add_path_u16(u(c.a), u(c.b), c.symbian), u(c.expected)) << c.a << " + " << c.b;
    }
    EXPECT_EQ((guest_path("C:\\a") / guest_path("b")).string(), "C:\\a\\b");
    EXPECT_EQ((host_path("/home/u") / host_path("d\\e")).string(), "/home/u/d/e");
}

TEST(path_join, absolute_resolves_textually_against_the_current_directory) {
    const join_case cases[] = {
        // {style, path, current directory, expected}
        {true, "x\\y", "C:\\cur", "C:\\cur\\x\\y"},
        {true, "..\\x", "C:\\cur", "C:\\cur\\..\\x"},
        {true, "\\x", "D:\\cur", "D:\\x"},
        {true, "E:\\x", "D:\\cur", "E:\\x"},
        {true, "E:x", "D:\\cur\\dir", "E:\\cur\\dir\\x"},
        {true, "", "C:/cur", "C:\\cur"},
        {false, "C:rel", "/home/u", "C:/home/u/rel"},
        {false, "\\abs", "/home/u", "\\abs"},
        {false, "rel/x", "/home/u", "/home/u/rel/x"},
    };
    for (const join_case &c : cases) {
        EXPECT_EQ(absolute_path(c.a, c.b, c.symbian), c.expected) << c.a << " against " << c.b;
        EXPECT_EQ(absolute_path_u16(u(c.a), u(c.b), c.symbian), u(c.expected)) << c.a << " against " << c.b;
    }
    EXPECT_EQ(guest_path("\\x").absolute(guest_path("D:\\cur")).string(), "D:\\x");
}

TEST(path_join, base_directory_resolves_relative_host_names) {
    EXPECT_EQ(absolute_path_from_base("config.yml").string(), "config.yml");
    set_base_directory("/data/emu");
    for (const char *p : {"./x", ".//x", ".\\x", "././x", "x"}) {
        EXPECT_EQ(absolute_path_from_base(p).string(), "/data/emu/x") << p;
    }
    EXPECT_EQ(absolute_path_from_base("./").string(), "/data/emu");
    EXPECT_EQ(absolute_path_from_base(".").string(), "/data/emu/.");
    EXPECT_EQ(absolute_path_from_base("../x").string(), "/data/emu/../x");
    for (const char *p : {"/etc/x", "\\x", "C:x", ""}) {
        EXPECT_EQ(absolute_path_from_base(p).string(), p);
    }
    set_base_directory("");
}

TEST(path_types, guest_paths_compare_by_folded_key) {
    const guest_path a("C:\\Sys\\Bin\\A.EXE");
    const guest_path b("c:/sys/bin/a.exe");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(std::hash<guest_path>{}(a), std::hash<guest_path>{}(b));
    EXPECT_NE(a.text(), b.text());

    EXPECT_EQ(guest_path("C:/Sys/BIN/\xC3\x84rger.EXE").key(), u"c:\\sys\\bin\\\u00E4rger.exe");
    EXPECT_EQ(guest_path(u"\u00B5"), guest_path(u"\u03BC"));
    EXPECT_EQ(guest_path(u"\u03C2"), guest_path(u"\u03C3"));
    EXPECT_EQ(guest_path(u"\u212A"), guest_path(u"k"));
    EXPECT_NE(guest_path(u"\u1E9E"), guest_path(u"\u00DF"));
    EXPECT_EQ(guest_path(u"I").key(), u"i");
    EXPECT_EQ(guest_path(u"\u0130").key(), u"\u0130");
    // A Deseret capital folds across the surrogate pair.
    EXPECT_EQ(guest_path(u"\U00010400").key(), u"\U00010428");
    const std::u16string lone{u'a', char16_t(0xD801)};
    EXPECT_EQ(guest_path(lone).key(), lone);
    const std::u16string low_first{char16_t(0xDC00), char16_t(0xD801)};
    EXPECT_EQ(fold_guest_path_key(low_first.data(), low_first.size()), low_first);

    // Ordering is by unsigned unit of the key, a proper prefix first.
    const std::set<guest_path> ordered{guest_path(u"b"), guest_path(u"A"), guest_path(u"ab"), guest_path(u"\uFF21")};
    std::u16string keys;
    for (const auto &p : ordered) {
        keys += p.key() + u",";
    }
    EXPECT_EQ(keys, u"a,ab,b,\uFF41,");
    const std::unordered_set<guest_path> hashed{guest_path(u"X.TXT"), guest_path(u"x.txt")};
    EXPECT_EQ(hashed.size(), 1u);
}

TEST(path_types, nul_and_malformed_text_are_refused) {
    try {
        host_path(std::string("a\0b", 3));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "a path cannot contain NUL");
    }
    EXPECT_THROW(guest_path(std::u16string(u"a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(guest_path(std::string_view("a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(guest_path("\xFF"), std::range_error);
    EXPECT_THROW(host_path(std::u16string_view(u"\xDC00x", 2)), std::range_error);
}

TEST(path_types, content_uri_needs_the_ten_byte_prefix) {
    EXPECT_TRUE(is_content_uri("content://x"));
    EXPECT_TRUE(is_content_uri("content://"));
    EXPECT_FALSE(is_content_uri("content:/"));
    EXPECT_FALSE(host_path("/content://").is_content_uri());
}

} // namespace

TEST(guest_path_editing, rebuilds_the_key_and_checks_bounds) {
    const guest_path p(u"C:\\System\\Apps\\Game.APP");
    EXPECT_EQ(p.substr(3, 6).text(), u"System");
    EXPECT_EQ(p.substr(3, 6), guest_path(u"SYSTEM"));
    EXPECT_EQ(p.substr(15).text(), u"Game.APP");
    EXPECT_EQ(p.substr(15, 1000).text(), u"Game.APP");

    guest_path q = p;
    q.erase(10);
    EXPECT_EQ(q.text(), u"C:\\System\\");
    EXPECT_EQ(q, guest_path(u"c:\\system\\"));
    q.replace(3, 6, u"Data");
    EXPECT_EQ(q.text(), u"C:\\Data\\");
    EXPECT_EQ(q, guest_path(u"C:\\DATA\\"));

    EXPECT_THROW(p.substr(100), std::out_of_range);
    EXPECT_THROW(q.erase(100, 1), std::out_of_range);
    EXPECT_THROW(q.replace(100, 1, u"x"), std::out_of_range);
    EXPECT_THROW(q.replace(0, 1, std::u16string_view(u"a\0b", 3)), std::invalid_argument);
}

// Every leading part keeps the key that folding its text from scratch gives, across letters
// that fold outside ASCII, pairs that fold to pairs, and lone or split surrogates.
TEST(guest_path_editing, leading_parts_key_as_their_own_text) {
    const std::u16string texts[] = {
        u"C:\\Sys/BIN\\Game.APP",
        u"c:\\\u212A\u00C5\\\u0391\u03A3/\u0130x",
        u"c:\\\xD801\xDC00\\\xD801\xDC27\xD801\xDC00z",
        u"c:\\\xD801z\\\xDC00\xD801",
    };
    for (const std::u16string &text : texts) {
        const guest_path whole(text);
        for (std::size_t n = 0; n <= text.size(); n++) {
            const guest_path part = whole.leading(n);
            EXPECT_EQ(part.text(), text.substr(0, n));
            EXPECT_EQ(part.key(), guest_path(text.substr(0, n)).key()) << n;
        }
        EXPECT_THROW(whole.leading(text.size() + 1), std::out_of_range);
    }
}
