/*
 * Compares, splits, re-cases and searches strings and parses integers, keeping no state between
 * calls. Both comparisons walk the common prefix and leave a tie to one length helper, and both
 * splitters forward to one template. Case changes go through the C library and so depend on the
 * process's locale. The case changers edit and return their own copy, while erase_all edits the
 * caller's string in place.
 */
#include "common/strings.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwctype>

namespace ulmaro::common {

namespace {

// Compares rather than subtracts, because a difference of unsigned lengths can't be negative.
template <typename T> int compare_lengths(T la, T lb) {
    if (la == lb) {
        return 0;
    }
    return la > lb ? 1 : -1;
}

} // namespace

int compare_ignore_case(const char *a, const char *b) {
    // Both arguments must be non-null and zero-terminated, as strlen runs before anything is
    // tested.
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    const std::size_t n = la < lb ? la : lb;
    for (std::size_t i = 0; i < n; i++) {
        // The bytes are lower-cased as signed chars, so 0x80..0xFF order before ASCII.
        const auto ca = static_cast<signed char>(std::tolower(static_cast<signed char>(a[i])));
        const auto cb = static_cast<signed char>(std::tolower(static_cast<signed char>(b[i])));
        if (ca > cb) {
            return 1;
        }
        if (ca < cb) {
            return -1;
        }
    }
    // Reached when the common prefix is equal, so the shorter string orders first: "ab" against
    // "ABC" gives -1.
    return compare_lengths(la, lb);
}

int compare_ignore_case_u16(const std::u16string &a, const std::u16string &b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; i++) {
        // Units are folded and compared singly, never joined into surrogate pairs, so a character
        // above U+FFFF orders by its first unit, 0xD800 to 0xDBFF.
        const auto ca = std::towlower(static_cast<wint_t>(static_cast<std::uint16_t>(a[i])));
        const auto cb = std::towlower(static_cast<wint_t>(static_cast<std::uint16_t>(b[i])));
        if (ca > cb) {
            return 1;
        }
        if (ca < cb) {
            return -1;
        }
    }
    return compare_lengths(a.size(), b.size());
}

namespace {

// The delimiter must not be empty: it would match at start and start would never advance.
template <typename String>
std::vector<String> split_pieces(const String &text, const String &delimiter) {
    std::vector<String> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t found = text.find(delimiter, start);
        if (found == String::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        // A match right at start means an empty piece, which is dropped. "a,,b," split at ","
        // finds 1 and keeps "a", finds 2 and skips, finds 4 and keeps "b", then ends with start at
        // 5.
        if (found != start) {
            pieces.push_back(text.substr(start, found - start));
        }
        start = found + delimiter.size();
    }
    return pieces;
}

} // namespace

std::vector<std::string> split_string(const std::string &text, const std::string &delimiter) {
    return split_pieces(text, delimiter);
}

std::vector<std::u16string> split_string16(const std::u16string &text, const std::u16string &delimiter) {
    return split_pieces(text, delimiter);
}

std::string lowercase_string(std::string text) {
    for (char &c : text) {
        // The cast matters where char is signed: tolower is defined only for unsigned char values
        // and EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string uppercase_string(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::u16string lowercase_ucs2_string(std::u16string text) {
    for (char16_t &c : text) {
        c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(static_cast<std::uint16_t>(c))));
    }
    return text;
}

std::size_t find_nth(const std::string &text, const std::string &sub, std::size_t n, std::size_t pos) {
    std::size_t found = text.find(sub, pos);
    while (found != std::string::npos && n > 1) {
        // Advancing by one character rather than by sub's length is what counts overlaps: the
        // second "aa" in "aaa" is at 1.
        found = text.find(sub, found + 1);
        n--;
    }
    return found;
}

void erase_all(std::string &text, const std::string &sub) {
    // An empty sub is found at every position and erases nothing, so the loop below would not end.
    if (sub.empty()) {
        return;
    }
    std::size_t pos = 0;
    while ((pos = text.find(sub, pos)) != std::string::npos) {
        // pos stays put, since the text behind the erasure has moved up to it. In "aabb" the "ab"
        // at 1 goes, and the search resumes at 1 in the remaining "ab".
        text.erase(pos, sub.size());
    }
}

std::int32_t parse_int(std::string text, std::int32_t fallback, std::int32_t base) {
    if (text.empty() || (base != -1 && (base < 2 || base > 36))) {
        return fallback;
    }
    std::size_t start = 0;
    if (base == -1) {
        base = 10;
        // Only base -1 looks for a prefix. With base 16 given, the 'x' of "0x1F" counts as digit
        // 33 and the fallback is returned. "-0x10" fails too, as the sign must follow the prefix.
        if (text.size() >= 2 && text[0] == '0') {
            switch (text[1]) {
            case 'x':
            case 'X':
                base = 16;
                break;
            case 'o':
            case 'O':
                base = 8;
                break;
            case 'b':
            case 'B':
                base = 2;
                break;
            default:
                break;
            }
            if (base != 10) {
                start = 2;
            }
        }
    }
    bool negative = false;
    if (start < text.size() && text[start] == '-') {
        negative = true;
        start++;
    }
    // Catches texts with no digits at all, such as "-", "0x" or "0x-".
    if (start == text.size()) {
        return fallback;
    }
    std::uint32_t value = 0;
    for (std::size_t i = start; i < text.size(); i++) {
        const char c = text[i];
        // 36 is too large for every allowed base, so a character that is no digit or letter fails
        // the test below.
        std::int32_t digit = 36;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            digit = c - 'A' + 10;
        }
        if (digit >= base) {
            return fallback;
        }
        // Unsigned arithmetic wraps modulo 2^32, as the result is defined to.
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    // Negating as unsigned also covers the lowest value: "-2147483648" gives 0x80000000, which
    // converts to INT32_MIN. Likewise "4294967295" comes out as -1.
    if (negative) {
        value = 0u - value;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace ulmaro::common
