#pragma once

// Wildcard patterns ('*' any run, '?' any one character) as RE2 regular expressions.

#include <cstdint>
#include <string>
#include <string_view>

namespace ulmaro::common {

// The expression for a pattern: "(?i)" first unless case_sensitive, '*' as ".*", '?' as ".",
// and the characters of "\.^$|()[]{}+" escaped.
std::string wildcard_to_regex_string(std::string_view pattern, bool case_sensitive);
std::wstring wildcard_to_regex_wstring(std::wstring_view pattern, bool case_sensitive);

// True when the whole text matches the pattern. A pattern RE2 refuses matches nothing.
bool match_wildcard_view(std::string_view text, std::string_view pattern, bool ignore_case);
bool match_wildcard_view(const std::string &text, const std::string &pattern, bool ignore_case);
bool match_wildcard_wstr_view(std::wstring_view text, std::wstring_view pattern, bool ignore_case);

// 0 when the whole text matches the pattern, -1 otherwise.
std::int64_t match_wildcard(std::string_view text, std::string_view pattern, bool ignore_case);
std::int64_t match_wildcard_u8(std::string_view text, std::string_view pattern, bool ignore_case);
std::int64_t match_wildcard_wstr(std::wstring_view text, std::wstring_view pattern, bool ignore_case);

// The byte offset of the leftmost place in the UTF-8 text where a run matches the pattern; -1
// when none does or RE2 refuses the pattern.
std::int64_t find_wildcard(std::string_view text, std::string_view pattern, bool ignore_case);

} // namespace ulmaro::common
