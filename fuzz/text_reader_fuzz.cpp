// The text file reader over any file: the encoding is told from the first bytes, and reading
// lines, units and counts ends at the file's end in both forms. Malformed text may only end a
// read with the conversion errors the reader documents.

#include "common/text_file_reader.h"
#include "fuzz_support.h"

#include <stdexcept>
#include <string>

using namespace ulmaro;

namespace {

// Reads every line in one form; a read may only end early with a conversion error.
template <typename Line>
void read_lines(const std::string &path, std::size_t size, bool (common::text_file_reader::*get)(Line &)) {
    common::text_file_reader reader(path);
    Line line;
    std::size_t lines = 0;
    try {
        while ((reader.*get)(line)) {
            fuzz::require(++lines <= size + 2, "line reads end with the file");
        }
    } catch (const std::range_error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::memory_file input(data, size);
    {
        const common::text_file_reader reader(input.path());
        const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
        fuzz::require((reader.encoding() != common::text_file_reader::narrow) == utf16, "the mark decides the encoding");
    }
    read_lines<std::string>(input.path(), size, &common::text_file_reader::get_line);
    read_lines<std::u16string>(input.path(), size, &common::text_file_reader::get_line_u16);
    {
        common::text_file_reader reader(input.path());
        reader.seek(2, -static_cast<std::int64_t>(size / 2));
        std::string text(size, '\0');
        std::u16string units;
        try {
            reader.read(text, size / 3);
            reader.read_u16(units, size / 3);
        } catch (const std::range_error &) {
        }
    }
    return 0;
}
