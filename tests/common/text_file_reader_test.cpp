/*
 * Writes small files with chosen bytes into a scratch folder and reads them back through the
 * reader, by line and by count. The first test compares whole sequences of line results across
 * byte order marks and line ends; the second checks positions and reads into 8-bit and 16-bit
 * strings. A reader keeps its position between calls, so the order of calls decides what each one
 * returns.
 */
#include "common/text_file_reader.h"

#include "test_support.h"

#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

struct line_result {
    bool ok;
    std::string text;
    bool operator==(const line_result &) const = default;
};

std::vector<line_result> lines_of(const std::string &path, int calls) {
    text_file_reader r(path);
    std::vector<line_result> out;
    for (int i = 0; i < calls; i++) {
        // The preset text exposes a call that reports success without storing a line. After a
        // failure the text is recorded as empty, so its content then is not compared.
        std::string line = "unchanged";
        const bool ok = r.get_line(line);
        out.push_back({ok, ok ? line : ""});
    }
    return out;
}

} // namespace

TEST(text_file_reader, encodings_and_line_ends) {
    test::scratch_dir dir("text-reader");
    const std::string le_mark = "\xFF\xFE";
    const std::string be_mark = "\xFE\xFF";
    // The UTF-16 strings carry an explicit length because their zero bytes would end a plain
    // literal. A final line end yields one more empty line in UTF-16 but none in 8-bit text.
    struct {
        std::string bytes;
        std::vector<line_result> lines;
    } cases[] = {
        {"a\nb", {{true, "a"}, {true, "b"}, {false, ""}}},
        {"a\nb\n", {{true, "a"}, {true, "b"}, {false, ""}}},
        {le_mark + std::string("a\0\n\0b\0\n\0", 8), {{true, "a"}, {true, "b"}, {true, ""}, {false, ""}}},
        {be_mark + std::string("\0a\0\n\0b", 6), {{true, "a"}, {true, "b"}, {false, ""}}},
        {le_mark + std::string("\xE9\0", 2), {{true, "\xC3\xA9"}, {false, ""}}},
        {"\xEF\xBB\xBFx\r\ny", {{true, "\xEF\xBB\xBFx\r"}, {true, "y"}, {false, ""}}},
        // One-byte files are read, not taken as empty.
        {"a", {{true, "a"}, {false, ""}}},
        {"", {{false, ""}}},
        // An odd last byte of a UTF-16 file is dropped.
        {le_mark + std::string("a\0b", 3), {{true, "a"}, {false, ""}}},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string path = dir / ("f" + std::to_string(i++));
        test::write_file(path, c.bytes);
        EXPECT_EQ(lines_of(path, static_cast<int>(c.lines.size())), c.lines) << test::to_hex(reinterpret_cast<const std::uint8_t *>(c.bytes.data()), c.bytes.size());
    }
    EXPECT_EQ(lines_of(dir / "missing", 1), (std::vector<line_result>{{false, ""}}));
}

TEST(text_file_reader, utf16_lines_seek_and_read) {
    test::scratch_dir dir("text-reader-u16");
    const std::string path = dir / "u16";
    // The literal is split after the mark because 'a' is a hex digit and would otherwise join the
    // \xFE escape.
    test::write_file(path, std::string("\xFF\xFE" "a\0b\0c\0d\0\n\0e\0", 14));
    text_file_reader r(path);
    EXPECT_EQ(r.encoding(), text_file_reader::utf16_le);
    // The offset counts characters after the mark: 3 means byte 2 + 3 * 2 = 8, where 'd' is
    // stored.
    r.seek(0, 3);
    std::u16string line;
    EXPECT_TRUE(r.get_line_u16(line));
    EXPECT_EQ(line, u"d");

    std::u16string appended = u"x";
    // This read appends, and it stops at the end of the file: one unit is left of the 100 asked
    // for.
    r.read_u16(appended, 100);
    EXPECT_EQ(appended, u"xe");

    const std::string narrow_path = dir / "n";
    test::write_file(narrow_path, "hello world");
    text_file_reader n(narrow_path);
    n.seek(0, 6);
    std::string five(5, ' ');
    n.read(five, 5);
    EXPECT_EQ(five, "world");
    n.seek(0, 0);
    std::u16string wide;
    n.read_u16(wide, 5);
    EXPECT_EQ(wide, u"hello");
}
