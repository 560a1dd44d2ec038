#pragma once

// The text form of a central repository ("<uid>.txt"): a header ("cenrep", "version N",
// optionally "protected"), the optional sections "[owner]", "[timestamp]", "[defaultmeta]" and
// "[platsec]" in that order, then "[main]" with one setting a line: key, type ("int", "real",
// "string", "string8" or "binary"), value and optional metadata. The reader is tolerant: a
// setting it cannot read is logged and skipped; only a broken header, a broken "[defaultmeta]"
// or a missing "[main]" rejects the file. Access policies are not read.

#include <cstdint>
#include <string>
#include <string_view>

namespace ulmaro::service {

class central_repo;

// The whole file as UTF-16 text (a narrow file byte for byte) and a read position.
struct cenrep_text_cursor {
    std::u16string text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    void skip_blanks();
    void skip_spaces_and_tabs();
    // Blanks, and comments from '#' through the line feed.
    void skip_blanks_and_comments();
    // Past the next line feed, or to the end.
    void skip_line();
    // Decimal, or hexadecimal after "0x"; wraps in 32 bits. No digit: the position stays.
    bool read_number(std::uint32_t &value);
    // Up to the next blank; may be empty.
    std::u16string read_token();
    // After blanks and comments, a token equal to the keyword ignoring ASCII case; the
    // position is restored when it is not.
    bool expect_keyword(std::string_view keyword);
    // Stops in front of the blanks before the next "[main]" token; false at the end.
    bool skip_to_main_section();
};

// Every unit above 127 becomes '?'.
std::string narrow_to_ascii(std::u16string_view text);

// Fills the repository, whose UID the caller has set, from the file at the host path; false
// when the file is rejected (the record may then hold part of it).
bool parse_cenrep_ini_file(const std::string &path, central_repo &repo);
// The "[defaultmeta]" section at the cursor; false when it is broken.
bool parse_default_meta_section(cenrep_text_cursor &cursor, central_repo &repo, const std::string &path);

} // namespace ulmaro::service
