#pragma once

// Case-insensitive comparisons, case changes and small substring helpers.

#include <string>
#include <vector>

namespace ulmaro::common {

// 1 when a orders after b, -1 when before, 0 when equal, ignoring case.
int compare_ignore_case(const char *a, const char *b);
int compare_ignore_case_u16(const std::u16string &a, const std::u16string &b);

// The non-empty pieces of text between occurrences of a non-empty delimiter.
std::vector<std::string> split_string(const std::string &text, const std::string &delimiter);

} // namespace ulmaro::common
