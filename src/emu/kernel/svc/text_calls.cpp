/*
 * Classifies and case-maps characters, searches and matches guest descriptors, and copies locale
 * strings out to the guest. Searches come in 8-bit and 16-bit forms that share templates; wildcard
 * work is done in UTF-8, and a position found there is turned back into units of the guest's text.
 * The EKA1 locale calls differ only in which table of one language record they read, how many
 * entries it has and which panic a bad index raises. Failures are reported as error codes, except
 * in the locale calls, which return nothing.
 */
#include "kernel/svc/text_calls.h"

#include <cstring>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/cvt.h"
#include "common/wildcard.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// Reasons of the "USER" panic raised for an index outside its table: the first for day and month
// names, the second for date suffixes and the am/pm texts.
constexpr std::int32_t panic_bad_day_or_month = 184;
constexpr std::int32_t panic_bad_suffix_or_am_pm = 69;

// A locale string longer than this is no locale string: the read stops.
constexpr std::uint32_t locale_string_limit = 0x1000;

// Classes and case maps come from the host's default locale, which the system never changes.
const std::ctype<wchar_t> &char_rules() {
    // The locale is static because the returned facet reference is valid only while a locale that
    // holds the facet exists.
    static const std::locale host;
    return std::use_facet<std::ctype<wchar_t>>(host);
}

wchar_t as_wide(std::uint32_t c) {
    return static_cast<wchar_t>(c);
}

// Folding is upper-casing, so 'a' and 'A' both become 0x41 and compare equal.
std::uint32_t fold(std::uint32_t c) {
    return static_cast<std::uint32_t>(char_rules().toupper(as_wide(c)));
}

// The UTF-8 form of a text the matching works on: 8-bit text as it is, 16-bit text converted.
std::optional<std::string> utf8_of(const std::string &text) {
    return text;
}

std::optional<std::string> utf8_of(const std::u16string &text) {
    try {
        return common::utf16_to_utf8(text);
    } catch (const std::range_error &) {
        // Text that has no UTF-8 form becomes an empty optional, which match and find treat as no
        // match and not as a bad descriptor.
        return std::nullopt;
    }
}

// The offset in units of the text of a byte offset into its UTF-8 form.
std::int32_t units_before(const std::string &, const std::string &, std::int64_t offset) {
    return static_cast<std::int32_t>(offset);
}

std::int32_t units_before(const std::u16string &, const std::string &utf8, std::int64_t offset) {
    // Converts the part before the match back to UTF-16 and counts its units. In u"éa" the 'a' is
    // at byte 2, because 'é' takes two bytes, and the two-byte prefix is one unit long, so the
    // answer is 1.
    return static_cast<std::int32_t>(common::utf8_to_utf16(utf8.substr(0, static_cast<std::size_t>(offset))).size());
}

template <typename T>
std::int32_t locate_fold(kernel_system *kern, std::uint32_t address, std::uint32_t c) {
    kernel::process *pr = kern->current_process();
    desc<T> *text = resolve_desc<T>(pr, address);
    if (!text) {
        return error_bad_descriptor;
    }
    const std::uint32_t length = text->get_length();
    // Tested before the data pointer is fetched, so an empty descriptor is simply not found, even
    // if its data could not be reached.
    if (length == 0) {
        return error_not_found;
    }
    const T *data = text->get_pointer(pr);
    if (!data) {
        return error_bad_descriptor;
    }
    // Folded once here, while each unit of the text is folded in the loop. Looking for 'L' in
    // "Hello" returns 2, the first hit.
    const std::uint32_t wanted = fold(c);
    for (std::uint32_t i = 0; i < length; i++) {
        // An 8-bit character is the byte's value, 0 to 255.
        const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(data[i]));
        if (fold(unit) == wanted) {
            return static_cast<std::int32_t>(i);
        }
    }
    return error_not_found;
}

// Compares the whole text with the pattern. Both are copied out of the guest before conversion,
// and either one being unreadable is error_bad_descriptor.
template <typename T>
std::int32_t match(kernel_system *kern, std::uint32_t text_address, std::uint32_t pattern_address,
    std::int32_t mode) {
    kernel::process *pr = kern->current_process();
    const std::optional<std::basic_string<T>> text = read_desc<T>(pr, text_address);
    const std::optional<std::basic_string<T>> pattern = read_desc<T>(pr, pattern_address);
    if (!text || !pattern) {
        return error_bad_descriptor;
    }
    const std::optional<std::string> text8 = utf8_of(*text);
    const std::optional<std::string> pattern8 = utf8_of(*pattern);
    if (!text8 || !pattern8) {
        return error_not_found;
    }
    // match_wildcard signals a match with 0, which is also the guest's success value. Any nonzero
    // mode, whichever bits are set, turns the flag on.
    return common::match_wildcard(*text8, *pattern8, mode != 0) == 0 ? 0 : error_not_found;
}

// The leftmost place in the descriptor's text where a run matches the pattern.
template <typename T>
std::int32_t find(kernel_system *kern, std::uint32_t text_address, std::uint32_t pattern_address,
    std::int32_t length, bool ignore_case) {
    if (length < 0) {
        return error_argument;
    }
    // An empty pattern is never found. This is decided before the text is read, so a bad text
    // descriptor goes unreported for length zero.
    if (length == 0) {
        return error_not_found;
    }
    kernel::process *pr = kern->current_process();
    const std::optional<std::basic_string<T>> text = read_desc<T>(pr, text_address);
    if (!text) {
        return error_bad_descriptor;
    }
    // The guest's range is checked before anything is allocated for it: the length is the guest's.
    const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(length)} * sizeof(T);
    const mem::guest_memory memory = pr->get_memory();
    // The product is formed in 64 bits and must fit the 32-bit size that guest memory takes. The
    // longest 16-bit pattern, 0x7FFFFFFF units, comes to 0xFFFFFFFE bytes and still fits, so it is
    // the access test that turns it away.
    if (bytes > 0xFFFFFFFFu || !memory.accessible(pattern_address, static_cast<std::uint32_t>(bytes),
                                   arm::permission_read)) {
        return error_argument;
    }
    std::basic_string<T> pattern(static_cast<std::size_t>(length), T{});
    if (!memory.read(pattern_address, pattern.data(), static_cast<std::uint32_t>(bytes))) {
        return error_argument;
    }
    const std::optional<std::string> text8 = utf8_of(*text);
    const std::optional<std::string> pattern8 = utf8_of(pattern);
    if (!text8 || !pattern8) {
        return error_not_found;
    }
    const std::int64_t offset = common::find_wildcard(*text8, *pattern8, ignore_case);
    // A negative offset means no match. Otherwise the offset counts UTF-8 bytes and has to be
    // converted before the guest can use it as an index.
    return offset < 0 ? error_not_found : units_before(*text, *text8, offset);
}

// One entry of a table of the locale's language record, copied out to the caller.
void locale_language_string(kernel_system *kern, std::uint32_t index, ptr<des16> name, std::uint32_t table_offset,
    std::uint32_t entries, std::int32_t panic_reason) {
    // Indices count from zero, so 6 is the last day and 7 panics the calling thread. The test
    // comes first, which makes a bad index panic even when no locale record exists.
    if (index >= entries) {
        if (kernel::thread *thr = kern->current_thread()) {
            thr->kill(kernel::entity_exit_type::panic, u"USER", panic_reason);
        }
        return;
    }
    const service::property *locale = kern->properties().find(locale_language_category, locale_language_key);
    if (!locale) {
        return;
    }
    const std::vector<std::uint8_t> record = locale->get_bin();
    // With exactly 32 bytes, a 4-byte read at any offset the callers pass, 4 to 24, stays inside
    // the record. Other sizes end the call with the target unchanged.
    if (record.size() != 32) {
        return;
    }
    kernel::process *pr = kern->current_process();
    des16 *target = resolve_des<char16_t>(pr, name.address);
    if (!target) {
        return;
    }
    std::uint32_t table = 0;
    // The record is a plain byte vector, so the word is copied out and not read through a cast
    // pointer. It is the guest address of a table of string addresses.
    std::memcpy(&table, record.data() + table_offset, sizeof(table));
    const mem::guest_memory memory = pr->get_memory();
    std::uint32_t string_address = 0;
    // Each entry is a 4-byte address, so index 3 is read 12 bytes into the table.
    if (!memory.read_value(table + index * 4, string_address)) {
        return;
    }
    std::u16string text;
    // The text's size doubles as the read position, two bytes per unit. The push happens in the
    // loop's step, after the zero test, so the terminator is never added. A string of up to 0x1000
    // units is accepted; a longer or unreadable one returns without touching the target.
    for (char16_t unit = 0;; text.push_back(unit)) {
        if (text.size() > locale_string_limit ||
            !memory.read_value(string_address + static_cast<std::uint32_t>(text.size()) * 2, unit)) {
            return;
        }
        if (unit == 0) {
            break;
        }
    }
    target->assign(pr, text);
}

}  // namespace

// The first class that fits wins, so the order matters: a tab is both control and space and is
// reported as control. A letter that is not lower case counts as upper case, including letters
// that have no case at all.
std::int32_t uchar_get_category(kernel_system *, std::uint32_t c) {
    const std::ctype<wchar_t> &rules = char_rules();
    const wchar_t w = as_wide(c);
    if (rules.is(std::ctype_base::cntrl, w)) {
        return char_category_control;
    }
    if (rules.is(std::ctype_base::punct, w)) {
        return char_category_punctuation;
    }
    if (rules.is(std::ctype_base::alpha, w)) {
        return rules.is(std::ctype_base::lower, w) ? char_category_lowercase_letter : char_category_uppercase_letter;
    }
    if (rules.is(std::ctype_base::space, w)) {
        return char_category_space;
    }
    if (rules.is(std::ctype_base::digit, w)) {
        return char_category_decimal_digit;
    }
    return char_category_none;
}

std::uint32_t uchar_lowercase(kernel_system *, std::uint32_t c) {
    return static_cast<std::uint32_t>(char_rules().tolower(as_wide(c)));
}

std::uint32_t uchar_uppercase(kernel_system *, std::uint32_t c) {
    return static_cast<std::uint32_t>(char_rules().toupper(as_wide(c)));
}

// Gives the same result as uchar_uppercase, and is the fold that the locate calls compare with.
std::uint32_t uchar_fold(kernel_system *, std::uint32_t c) {
    return fold(c);
}

std::int32_t des8_locate_fold(kernel_system *kern, ptr<desc8> text, std::uint32_t c) {
    return locate_fold<char>(kern, text.address, c);
}

std::int32_t des16_locate_fold(kernel_system *kern, ptr<desc16> text, std::uint32_t c) {
    return locate_fold<char16_t>(kern, text.address, c);
}

std::int32_t des8_match(kernel_system *kern, ptr<desc8> text, ptr<desc8> pattern, std::int32_t mode) {
    return match<char>(kern, text.address, pattern.address, mode);
}

std::int32_t des16_match(kernel_system *kern, ptr<desc16> text, ptr<desc16> pattern, std::int32_t mode) {
    return match<char16_t>(kern, text.address, pattern.address, mode);
}

// The pattern is a bare pointer with a length, not a descriptor. Only the low byte of mode counts:
// 0x01 ignores case, while 0x100 does not. The match calls look at the whole word instead.
std::int32_t desc8_find(kernel_system *kern, ptr<desc8> text, ptr<char> pattern, std::int32_t length,
    std::uint32_t mode) {
    return find<char>(kern, text.address, pattern.address, length, (mode & 0xFF) != 0);
}

std::int32_t desc16_find(kernel_system *kern, ptr<desc16> text, ptr<char16_t> pattern, std::int32_t length,
    std::uint32_t mode) {
    return find<char16_t>(kern, text.address, pattern.address, length, (mode & 0xFF) != 0);
}

// The numbers passed on are the byte offset of the table's address in the language record and the
// table's entry count. The day, short day, month and short month tables sit in consecutive words
// from offset 8 to 20.
void locale_day_name_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name) {
    locale_language_string(kern, index, name, 8, 7, panic_bad_day_or_month);
}

void locale_day_name_abb_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name) {
    locale_language_string(kern, index, name, 12, 7, panic_bad_day_or_month);
}

void locale_month_name_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name) {
    locale_language_string(kern, index, name, 16, 12, panic_bad_day_or_month);
}

void locale_month_name_abb_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name) {
    locale_language_string(kern, index, name, 20, 12, panic_bad_day_or_month);
}

// One suffix for each day of the month, with index 0 for the 1st and 30 for the 31st.
void locale_date_suffix_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name) {
    locale_language_string(kern, index, name, 4, 31, panic_bad_suffix_or_am_pm);
}

// Two entries, so an index of 2 or more panics with the reason shared with the date suffixes.
void locale_am_pm_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name) {
    locale_language_string(kern, index, name, 24, 2, panic_bad_suffix_or_am_pm);
}

// The templates cannot be registered themselves; the guest reaches them through the 8-bit and
// 16-bit functions named here.
void register_text_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, uchar_get_category);
    ULMARO_REGISTER_SVC(registry, uchar_lowercase);
    ULMARO_REGISTER_SVC(registry, uchar_uppercase);
    ULMARO_REGISTER_SVC(registry, uchar_fold);
    ULMARO_REGISTER_SVC(registry, des8_locate_fold);
    ULMARO_REGISTER_SVC(registry, des16_locate_fold);
    ULMARO_REGISTER_SVC(registry, des8_match);
    ULMARO_REGISTER_SVC(registry, des16_match);
    ULMARO_REGISTER_SVC(registry, desc8_find);
    ULMARO_REGISTER_SVC(registry, desc16_find);
    ULMARO_REGISTER_SVC(registry, locale_day_name_eka1);
    ULMARO_REGISTER_SVC(registry, locale_day_name_abb_eka1);
    ULMARO_REGISTER_SVC(registry, locale_month_name_eka1);
    ULMARO_REGISTER_SVC(registry, locale_month_name_abb_eka1);
    ULMARO_REGISTER_SVC(registry, locale_date_suffix_eka1);
    ULMARO_REGISTER_SVC(registry, locale_am_pm_eka1);
}

}  // namespace ulmaro::epoc
