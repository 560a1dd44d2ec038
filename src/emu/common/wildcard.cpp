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

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 127) {
            return false;
        }
    }
    return true;
}

bool same_bytes(std::string_view a, std::string_view b, bool ascii_fold) {
    if (!ascii_fold) {
        return a == b;
    }
    for (std::size_t i = 0; i < a.size(); i++) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// False when the text cannot match because the pattern's literal text before its first
// wildcard or after its last one is not where the match needs it; true when the expression
// must decide. Compiling an expression costs far more than this, and most patterns a caller
// tries against a text fail here. Without case, only all-ASCII text is sieved: Unicode folding
// also pairs ASCII letters with others (k with the Kelvin sign).
bool may_match(std::string_view text, std::string_view pattern, bool ignore_case) {
    if (ignore_case && !is_ascii(text)) {
        return true;
    }
    const std::size_t first = pattern.find_first_of("*?");
    const std::string_view head = pattern.substr(0, first);
    if (text.size() < head.size() || !same_bytes(text.substr(0, head.size()), head, ignore_case)) {
        return false;
    }
    if (first == std::string_view::npos) {
        return text.size() == head.size();
    }
    const std::string_view tail = pattern.substr(pattern.find_last_of("*?") + 1);
    return text.size() - head.size() >= tail.size() &&
        same_bytes(text.substr(text.size() - tail.size()), tail, ignore_case);
}

bool has_newline(std::string_view text) {
    return text.find('\n') != std::string_view::npos;
}

// The whole match of ASCII text against an ASCII pattern with case, without an expression:
// '?' is one character and '*' any run, as the expression has them (neither takes a newline,
// so text holding one never reaches here). Greedy with one step back to the last star.
bool match_ascii(std::string_view text, std::string_view pattern) {
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            t++;
            p++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        p++;
    }
    return p == pattern.size();
}

bool full_match(std::string_view text, std::string_view pattern, bool ignore_case) {
    if (!may_match(text, pattern, ignore_case)) {
        return false;
    }
    if (!ignore_case && is_ascii(text) && is_ascii(pattern) && !has_newline(text)) {
        return match_ascii(text, pattern);
    }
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
