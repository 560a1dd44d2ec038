#pragma once

// Reads host text files line by line: narrow files (taken as UTF-8) and UTF-16
// files in either byte order, told apart by a byte-order mark.

#include <cstdint>
#include <fstream>
#include <string>

namespace ulmaro::common {

class text_file_reader {
public:
    static constexpr std::int32_t narrow = -1;
    static constexpr std::int32_t utf16_le = 0;
    static constexpr std::int32_t utf16_be = 1;

    explicit text_file_reader(const std::string &path);

    // The next line without its line feed; false at the end or on failure.
    bool get_line(std::string &line);
    bool get_line_u16(std::u16string &line);
    // Direction 1 from the current position, 2 from the end, else from the
    // beginning; a UTF-16 file counts code units after the mark.
    void seek(std::int32_t direction, std::int64_t offset);
    void read(std::string &text, std::size_t count);
    void read_u16(std::u16string &text, std::size_t count);

    bool failed() const { return file_.fail() || file_.bad(); }
    std::int32_t encoding() const { return encoding_; }

private:
    bool read_unit(char16_t &unit);
    void read_units_to_line_end(std::u16string &line);

    std::ifstream file_;
    std::int32_t encoding_ = narrow;
};

} // namespace ulmaro::common
