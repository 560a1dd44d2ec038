#pragma once

// Case-insensitive comparisons, case changes, small substring helpers and whole-text integer
// parsing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::common {

// 1 when a orders after b, -1 when before, 0 when equal, ignoring case.
int compare_ignore_case(const char *a, const char *b);
int compare_ignore_case_u16(const std::u16string &a, const std::u16string &b);

// The non-empty pieces of text between occurrences of a non-empty delimiter.
std::vector<std::string> split_string(const std::string &text, const std::string &delimiter);
std::vector<std::u16string> split_string16(const std::u16string &text, const std::u16string &delimiter);

// Each byte through the C library's tolower / toupper (ASCII only in the C locale).
std::string lowercase_string(std::string text);
std::string uppercase_string(std::string text);
// Each UTF-16 unit through towlower.
std::u16string lowercase_ucs2_string(std::u16string text);

// Position of the n-th (n >= 1) occurrence of sub at or after pos, overlapping occurrences
// counted; std::string::npos when there are fewer.
std::size_t find_nth(const std::string &text, const std::string &sub, std::size_t n, std::size_t pos);
// Removes occurrences of a non-empty sub from left to right; an occurrence formed across the
// point of an erasure is not seen ("aabb" without "ab" is "ab").
void erase_all(std::string &text, const std::string &sub);

// The whole text as a signed 32-bit number in the base (2 to 36), or the fallback when it is not
// one. Base -1 reads a "0x", "0o" or "0b" prefix (either case) and is decimal without one. A '-'
// may follow the prefix; nothing else but digits of the base is allowed (no white space, no '+').
// Values beyond 32 bits wrap around.
std::int32_t parse_int(std::string text, std::int32_t fallback, std::int32_t base);

inline bool always_true() {
    return true;
}

} // namespace ulmaro::common
