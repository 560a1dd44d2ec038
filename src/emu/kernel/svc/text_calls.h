#pragma once

// The EKA1 character and text calls: character classes and case maps,
// locating a character with case folded, matching and finding wildcard
// patterns in descriptors, and the locale's day and month names, date
// suffixes and am/pm texts.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Character categories of the guest's enumeration.
enum char_category : std::int32_t {
    char_category_uppercase_letter = 0,
    char_category_lowercase_letter = 1,
    char_category_decimal_digit = 64,
    char_category_punctuation = 80,
    char_category_space = 112,
    char_category_control = 128,
    char_category_none = 242,
};

// The property that holds the locale's language record, as the service bootstrap publishes it.
inline constexpr std::int32_t locale_language_category = 0x101F75B6;
inline constexpr std::int32_t locale_language_key = 0x10208903;

std::int32_t uchar_get_category(kernel_system *kern, std::uint32_t c);
std::uint32_t uchar_lowercase(kernel_system *kern, std::uint32_t c);
std::uint32_t uchar_uppercase(kernel_system *kern, std::uint32_t c);
std::uint32_t uchar_fold(kernel_system *kern, std::uint32_t c);
std::int32_t des8_locate_fold(kernel_system *kern, ptr<desc8> text, std::uint32_t c);
std::int32_t des16_locate_fold(kernel_system *kern, ptr<desc16> text, std::uint32_t c);
std::int32_t des8_match(kernel_system *kern, ptr<desc8> text, ptr<desc8> pattern, std::int32_t mode);
std::int32_t des16_match(kernel_system *kern, ptr<desc16> text, ptr<desc16> pattern, std::int32_t mode);
std::int32_t desc8_find(kernel_system *kern, ptr<desc8> text, ptr<char> pattern, std::int32_t length,
    std::uint32_t mode);
std::int32_t desc16_find(kernel_system *kern, ptr<desc16> text, ptr<char16_t> pattern, std::int32_t length,
    std::uint32_t mode);

void locale_day_name_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name);
void locale_day_name_abb_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name);
void locale_month_name_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name);
void locale_month_name_abb_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name);
void locale_date_suffix_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name);
void locale_am_pm_eka1(kernel_system *kern, std::uint32_t index, ptr<des16> name);

void register_text_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
