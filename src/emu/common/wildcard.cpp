#include "common/wildcard.h"

#include <re2/re2.h>

#include <stdexcept>

#include "common/cvt.h"

namespace ulmaro::common {

namespace {

template <typename C> std::basic_string<C> to_regex(std::basic_string_view<C> pattern, bool case_sensitive) {
    static constexpr std::string_view escaped = "\\.^$|()[]{}+";
    std::basic_string<C> out;
    if (!case_sensitive) {
        for (const char c : std::string_view("(?i)")) {
            out.push_back(C(c));
        }
    }
    for (const C c : pattern) {
        if (c == C('*')) {
            out.push_back(C('.'));
            out.push_back(C('*'));
        } else if (c == C('?')) {
            out.push_back(C('.'));
        } else if (static_cast<std::uint32_t>(c) <= 127 && escaped.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(C('\\'));
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool full_match(std::string_view text, std::string_view pattern, bool ignore_case) {
    const RE2 expression(wildcard_to_regex_string(pattern, !ignore_case));
    return expression.ok() && RE2::FullMatch(text, expression);
}

// Wide text that is not valid Unicode matches nothing.
bool full_match_wide(std::wstring_view text, std::wstring_view pattern, bool ignore_case) {
    try {
        return full_match(wstr_to_utf8(std::wstring(text)), wstr_to_utf8(std::wstring(pattern)), ignore_case);
    } catch (const std::range_error &) {
        return false;
    }
}

} // namespace

std::string wildcard_to_regex_string(std::string_view pattern, bool case_sensitive) {
    return to_regex(pattern, case_sensitive);
}

std::wstring wildcard_to_regex_wstring(std::wstring_view pattern, bool case_sensitive) {
    return to_regex(pattern, case_sensitive);
}

bool match_wildcard_view(std::string_view text, std::string_view pattern, bool ignore_case) {
    return full_match(text, pattern, ignore_case);
}

bool match_wildcard_view(const std::string &text, const std::string &pattern, bool ignore_case) {
    return full_match(text, pattern, ignore_case);
}

bool match_wildcard_wstr_view(std::wstring_view text, std::wstring_view pattern, bool ignore_case) {
    return full_match_wide(text, pattern, ignore_case);
}

std::int64_t match_wildcard(std::string_view text, std::string_view pattern, bool ignore_case) {
    return full_match(text, pattern, ignore_case) ? 0 : -1;
}

std::int64_t match_wildcard_u8(std::string_view text, std::string_view pattern, bool ignore_case) {
    return match_wildcard(text, pattern, ignore_case);
}

std::int64_t match_wildcard_wstr(std::wstring_view text, std::wstring_view pattern, bool ignore_case) {
    return full_match_wide(text, pattern, ignore_case) ? 0 : -1;
}

std::int64_t find_wildcard(std::string_view text, std::string_view pattern, bool ignore_case) {
    const RE2 expression("(" + wildcard_to_regex_string(pattern, !ignore_case) + ")");
    re2::StringPiece found;
    if (!expression.ok() || !RE2::PartialMatch(text, expression, &found)) {
        return -1;
    }
    return found.data() - text.data();
}

} // namespace ulmaro::common
