/*
 * Opens a file, settles its encoding from the first two bytes, then reads lines or blocks in that
 * encoding. UTF-16 input is assembled unit by unit and narrow input goes straight through the
 * stream; either is converted when the caller wants the other form. The stream's own error flags
 * are the only record of failure, so failed() reflects the last reads.
 */
#include "common/text_file_reader.h"

#include "common/cvt.h"

namespace ulmaro::common {

text_file_reader::text_file_reader(const std::string &path)
    : file_(path, std::ios::in | std::ios::binary) {
    if (!file_.is_open()) {
        file_.setstate(std::ios::failbit);
        return;
    }
    unsigned char mark[2] = {};
    file_.read(reinterpret_cast<char *>(mark), 2);
    // On a match the two mark bytes stay consumed, leaving the stream at the first code unit.
    if (file_.gcount() == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        encoding_ = utf16_le;
        return;
    }
    if (file_.gcount() == 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        encoding_ = utf16_be;
        return;
    }
    // Narrow, also when the file is shorter than a mark: read it from the start.
    file_.clear();
    // A file under two bytes has set failbit, and seekg does nothing while that is set, so the
    // flags are cleared first.
    file_.seekg(0, std::ios::beg);
}

bool text_file_reader::read_unit(char16_t &unit) {
    unsigned char b[2];
    file_.read(reinterpret_cast<char *>(b), 2);
    if (file_.gcount() != 2) {
        file_.setstate(std::ios::failbit);
        return false;
    }
    // The bytes 41 00 give lo 0x41 and hi 0 in little-endian order, the letter A; big-endian files
    // hold them as 00 41.
    const unsigned lo = encoding_ == utf16_le ? b[0] : b[1];
    const unsigned hi = encoding_ == utf16_le ? b[1] : b[0];
    unit = static_cast<char16_t>(lo + 256 * hi);
    return true;
}

void text_file_reader::read_units_to_line_end(std::u16string &line) {
    char16_t unit;
    // The line feed is consumed but not stored; a carriage return before it stays in the line.
    while (read_unit(unit) && unit != u'\n') {
        line += unit;
    }
}

bool text_file_reader::get_line(std::string &line) {
    if (encoding_ == narrow) {
        // getline fails only when it extracts nothing, so an empty line and a last line without a
        // line feed both succeed.
        std::getline(file_, line);
        return !failed();
    }
    std::u16string wide;
    const bool ok = get_line_u16(wide);
    if (ok) {
        line = utf16_to_utf8(wide);
    }
    return ok;
}

bool text_file_reader::get_line_u16(std::u16string &line) {
    if (encoding_ == narrow) {
        std::string narrow_line;
        std::getline(file_, narrow_line);
        if (failed()) {
            return false;
        }
        line = utf8_to_utf16(narrow_line);
        return true;
    }
    // Tested before reading, so a last line without a line feed is still delivered, although
    // reading it leaves the stream failed.
    if (file_.eof() || failed()) {
        return false;
    }
    line.clear();
    read_units_to_line_end(line);
    return true;
}

void text_file_reader::seek(std::int32_t direction, std::int64_t offset) {
    const auto dir = direction == 1 ? std::ios::cur : direction == 2 ? std::ios::end : std::ios::beg;
    const std::int64_t bytes = encoding_ == narrow ? offset : 2 + 2 * offset;
    file_.seekg(bytes, dir);
}

void text_file_reader::read(std::string &text, std::size_t count) {
    if (encoding_ != narrow) {
        std::u16string units;
        read_units_to_line_end(units);
        text += utf16_to_utf8(units);
        return;
    }
    if (text.size() < count) {
        text.resize(count);
    }
    file_.read(text.data(), static_cast<std::streamsize>(count));
}

void text_file_reader::read_u16(std::u16string &text, std::size_t count) {
    if (encoding_ != narrow) {
        read_units_to_line_end(text);
        return;
    }
    std::string bytes(count, '\0');
    file_.read(bytes.data(), static_cast<std::streamsize>(count));
    // Cuts the buffer to what was read, so a short read doesn't turn the zero padding into text.
    bytes.resize(static_cast<std::size_t>(file_.gcount()));
    text = utf8_to_utf16(bytes);
}

} // namespace ulmaro::common
