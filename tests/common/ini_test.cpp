/*
 * Feeds small texts to the ini parser and pins down the trees, return codes and converted values
 * it gives back. The parsing tests go through parse, which loads into a fresh ini_file and returns
 * its top-level nodes as one string, so an expectation is a plain text comparison. The accessor
 * test keeps one ini_file throughout, so its later steps see nodes added earlier. The last test
 * loads real files from a scratch directory, in narrow and UTF-16 form, and checks failed loads
 * too.
 */
#include "common/ini.h"

#include "test_support.h"

#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

// A compact picture of a node tree: values bare, pairs as key(children), sections as [name]{children}.
std::string show(const ini_node_ptr &node);

// An empty list gives an empty string, so a pair without values prints as key() and stays distinct
// from key(''), which holds one empty value.
std::string show_children(const std::vector<ini_node_ptr> &children) {
    std::string out;
    for (std::size_t i = 0; i < children.size(); i++) {
        out += (i ? "|" : "") + show(children[i]);
    }
    return out;
}

// Recurses through show_children, so a pair nested in a pair prints in place: "a b = c" becomes
// a(b('c')). The casts are unchecked and rely on get_kind matching the real type.
std::string show(const ini_node_ptr &node) {
    switch (node->get_kind()) {
    case ini_node_kind::value:
        return "'" + node->text() + "'";
    case ini_node_kind::pair:
        return node->text() + "(" + show_children(std::static_pointer_cast<ini_pair>(node)->values) + ")";
    case ini_node_kind::section:
        return "[" + node->text() + "]{" + show_children(std::static_pointer_cast<ini_section>(node)->nodes) + "}";
    }
    return "?";
}

// The tree is returned even when load_text fails, so a caller that expects an error must pass
// result to see the code.
std::string parse(const std::string &text, bool ws = true, int *result = nullptr) {
    ini_file f;
    const int r = f.load_text(text, ws);
    if (result) {
        *result = r;
    }
    return show_children(f.nodes);
}

} // namespace

// With ws true, spaces separate words and commas continue a value list. In "k = red green blue" no
// comma follows red, so green starts a new pair: k('red')|green('blue'). Comment marks count only
// at the start of a line, and a repeated section adds to the first one.
TEST(ini, dialect) {
    struct {
        std::string text;
        std::string tree;
    } cases[] = {
        {"key = value", "key('value')"},
        {"key = a, b, c", "key('a'|'b'|'c')"},
        {"key = a,b,c", "key('a'|'b'|'c')"},
        {"key a b c", "key('a'|'b'|'c')"},
        {"WINDOWMODE COLOR", "WINDOWMODE('COLOR')"},
        {"single", "'single'"},
        {"single\nsingle", "'single'"},
        {"k = \"quoted, text\", \"x y\"", "k('quoted, text'|'x y')"},
        {"k=v=w", "k('v=w')"},
        {"k==v", "k('=v')"},
        {"k =", "k('')"},
        {"k = red k2 = blue", "k('red')|k2('blue')"},
        {"k = red green", "k('red')"},
        {"k = red green blue", "k('red')|green('blue')"},
        {"a b = c", "a(b('c'))"},
        {"a b c = d e = f", "a('b'|c('d')|'f')"},
        {"k = a, b = c, d", "k('a'|'b')|=('c'|','|'d')"},
        {"k = red, , blue", "k('red'|',')"},
        {"k = v ; note", "k('v')|;('note')"},
        {"k = v // note", "k('v')|//('note')"},
        {"\"quoted key\" = v", "quoted key('v')"},
        {"\"\" = v", ""},
        {"  ; x\n# x\n// x", ""},
        {"/k = v", "/k('v')"},
        {"[section]\nk = v", "[section]{k('v')}"},
        {"  [ spaced ]", "[ spaced ]{}"},
        {"[a,b]", "[a]{}"},
        {"[abc", "[ab]{}"},
        {"k = v\r", "k('v')"},
        {"[s]\na = 1\n[t]\nb = 2\n[s]\nc = 3", "[s]{a('1')|c('3')}|[t]{b('2')}"},
        {"k\t=\tv", "k('v')"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse(c.text), c.tree) << c.text;
    }

    // With ws false, spaces belong to the text, so "Product = AB-12" keeps one in both key and
    // value, and an indented ; or [ is plain text. A tab still separates.
    struct {
        std::string text;
        std::string tree;
    } narrow_cases[] = {
        {"Model=X 100", "Model('X 100')"},
        {"Product = AB-12", "Product (' AB-12')"},
        {"a b c", "'a b c'"},
        {"  ; x", "'  ; x'"},
        {"  [x]", "'  [x]'"},
        {"a\tb", "a('b')"},
    };
    for (const auto &c : narrow_cases) {
        EXPECT_EQ(parse(c.text, false), c.tree) << c.text;
    }

    // An empty section name stops the load with -2: a, read earlier, stays and b is never reached.
    int result = 0;
    EXPECT_EQ(parse("a = 1\n[]\nb = 2", true, &result), "a('1')");
    EXPECT_EQ(result, -2);
}

TEST(ini, every_line_ends) {
    // Tabs, NUL bytes and odd punctuation in both modes finish parsing, with these trees.
    const struct {
        // Built with an explicit length where the line holds NUL bytes, since a plain literal
        // would end at the first one.
        std::string line;
        bool ws;
        int result;
        const char *tree;
    } cases[] = {
        {std::string("a\0b = c\0", 8), true, 0, "a(b('c'))"},
        {std::string("a\0b = c\0", 8), false, 0, "a(b (' c'))"},
        {"\t\t\t", true, 0, ""},
        {"\t\t\t", false, 0, ""},
        {"=\t=,\t,", true, 0, "=(','|'')"},
        {"=\t=,\t,", false, 0, "=(','|'')"},
        {"[\t", true, -2, ""},
        {"[\t", false, -2, ""},
        {"\"", true, 0, ""},
        {"\"", false, 0, ""},
        {",,,,", true, 0, ",(','|','|',')"},
        {",,,,", false, 0, ",(','|','|',')"},
        {"= = =", true, 0, "=('=')"},
        {"= = =", false, 0, "=(' = =')"},
    };
    for (const auto &c : cases) {
        // 99 is no expected code, so a result left unwritten fails.
        int result = 99;
        EXPECT_EQ(parse(c.line, c.ws, &result), c.tree) << test::to_hex(reinterpret_cast<const std::uint8_t *>(c.line.data()), c.line.size()) << " ws " << c.ws;
        EXPECT_EQ(result, c.result);
    }
}

TEST(ini, pair_accessors) {
    ini_file f;
    ASSERT_EQ(f.load_text("n = 0x1F, 12, -3, abc, 0X10, 0x, 4294967295, 99999999999\nb = true, false, True, 1, yes\n"
                          "nest a b = c\n"),
        0);
    std::uint32_t numbers[8] = {};
    // Starts nonzero so that the 0 below proves the call wrote it.
    int error = 5;
    EXPECT_EQ(f.get_numbers("n", numbers, 8, 7, &error), 8);
    EXPECT_EQ(error, 0);
    // Values wrap modulo 2^32: -3 becomes 4294967293, and 99999999999 less 23 * 4294967296 is
    // 1215752191. Text without digits, such as abc or a bare 0x, reads as 0, not as the 7 passed
    // in.
    EXPECT_EQ(std::vector<std::uint32_t>(numbers, numbers + 8),
        (std::vector<std::uint32_t>{31, 12, 4294967293u, 0, 16, 0, 4294967295u, 1215752191u}));
    // The third element lies past the count of 2 and must keep its 9.
    std::uint32_t two[3] = {9, 9, 9};
    EXPECT_EQ(f.get_numbers("n", two, 2, 7), 2);
    EXPECT_EQ(two[2], 9u);
    const auto n = std::static_pointer_cast<ini_pair>(f.find("n"));
    EXPECT_EQ(n->values.size(), 8u);

    // The first two presets are the opposite of what is expected, so both must be written.
    bool flags[5] = {false, true, true, true, true};
    EXPECT_EQ(f.get_bools("b", flags, 5), 2);
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    EXPECT_TRUE(flags[2]);

    EXPECT_EQ(f.find("N"), nullptr);
    EXPECT_NE(f.find_ignore_case("N"), nullptr);
    // A missing key sets error to -1, while "lonely" below exists as a bare value and gives 0
    // strings with error 0.
    EXPECT_EQ(f.get_numbers("missing", numbers, 1, 0, &error), 0);
    EXPECT_EQ(error, -1);

    // Nested pairs come back by their keys, and values read as nothing.
    const auto nest = std::static_pointer_cast<ini_pair>(f.find("nest"));
    std::vector<std::string> names(3);
    EXPECT_EQ(nest->get_strings(names), 2u);
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "b");
    EXPECT_EQ(nest->get_numbers(numbers, 2, 0), 1);
    f.add_value("lonely");
    EXPECT_EQ(f.get_strings("lonely", names, &error), 0u);
    EXPECT_EQ(error, 0);

    ini_pair p("p");
    const std::uint32_t nums[3] = {0, 10, 4294967295u};
    // A count of zero returns 0 here, whereas set_strings with an empty list returns 1 and clears
    // the values.
    EXPECT_EQ(p.set_numbers(nums, 0), 0);
    EXPECT_EQ(p.set_numbers(nums, 3), 1);
    std::vector<std::string> texts(3);
    p.get_strings(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "10", "4294967295"}));
    const bool bs[2] = {true, false};
    EXPECT_EQ(p.set_bools(bs, 2), 1);
    // Two values after three numbers show that a set replaces the old list.
    EXPECT_EQ(p.values.size(), 2u);
    EXPECT_EQ(p.values[0]->text(), "1");
    EXPECT_EQ(p.set_strings({}), 1);
    EXPECT_TRUE(p.values.empty());

    EXPECT_EQ(f.add_section("s") != nullptr, true);
    // A section name can't be added twice, and a value can't reuse it, but a pair can.
    EXPECT_EQ(f.add_section("s"), nullptr);
    EXPECT_EQ(f.add_value("s"), nullptr);
    EXPECT_NE(f.add_pair("s"), nullptr);
}

TEST(ini, loads_files_in_any_encoding) {
    test::scratch_dir dir("ini");
    test::write_file(dir / "narrow.ini", "[display]\r\nsize = 176, 208\r\n");
    // The literal is split before the 1 because \0 followed by 1 would be read as a single octal
    // escape.
    test::write_file(dir / "wide.ini", std::string("\xFF\xFE[\0d\0]\0\n\0s\0 \0=\0 \0" "1\0", 20));
    for (const char *name : {"narrow.ini", "wide.ini"}) {
        ini_file f;
        EXPECT_EQ(f.load(dir / name), 0);
        const auto sec = f.find_ignore_case(name[0] == 'n' ? "display" : "d");
        ASSERT_NE(sec, nullptr) << name;
        EXPECT_EQ(sec->get_kind(), ini_node_kind::section);
    }
    ini_file missing;
    EXPECT_EQ(missing.load(dir / "none.ini"), -1);
    EXPECT_TRUE(missing.nodes.empty());

    // A lone surrogate in a UTF-16 file ends the load with an error; the lines before it stay.
    test::write_file(dir / "surrogate.ini", std::string("\xFF\xFEk\0=\0" "1\0\n\0x\0\x00\xD8y\0\n\0", 18));
    // The file holds k=1, then x, the unit D800 and y. D800 needs a low surrogate after it, so the
    // second line can't be converted.
    test::captured_log log;
    ini_file broken;
    EXPECT_EQ(broken.load(dir / "surrogate.ini"), -3);
    EXPECT_EQ(show_children(broken.nodes), "k('1')");
    EXPECT_EQ(log.count("a line of it is not valid UTF-16"), 1) << log.text();
}
