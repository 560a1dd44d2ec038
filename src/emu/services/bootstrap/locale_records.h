#pragma once

// The locale data the bootstrap publishes: the English texts of the locale lists and the three
// guest records of the locale properties (little-endian, addresses are guest addresses).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ulmaro::service {

// The lists in the order their texts go into the kernel's global data.
enum locale_text_list : std::size_t {
    locale_day_names,
    locale_day_abbreviations,
    locale_month_names,
    locale_month_abbreviations,
    locale_date_suffixes,
    locale_am_pm,
    locale_text_list_count,
};

inline constexpr std::u16string_view locale_days[] = {
    u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"};
inline constexpr std::u16string_view locale_day_abbrs[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
inline constexpr std::u16string_view locale_months[] = {u"January", u"February", u"March", u"April", u"May",
    u"June", u"July", u"August", u"September", u"October", u"November", u"December"};
inline constexpr std::u16string_view locale_month_abbrs[] = {
    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
// Days 1 to 31.
inline constexpr std::u16string_view locale_suffixes[] = {u"st", u"nd", u"rd", u"th", u"th", u"th", u"th", u"th",
    u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"st", u"nd", u"rd", u"th",
    u"th", u"th", u"th", u"th", u"th", u"th", u"st"};
inline constexpr std::u16string_view locale_am_pm_texts[] = {u"am", u"pm"};

inline constexpr std::array<std::span<const std::u16string_view>, locale_text_list_count> locale_text_lists = {
    locale_days, locale_day_abbrs, locale_months, locale_month_abbrs, locale_suffixes, locale_am_pm_texts};

struct locale_language_record {
    std::uint32_t language;
    std::uint32_t date_suffix_table;
    std::uint32_t day_table;
    std::uint32_t day_abbreviation_table;
    std::uint32_t month_table;
    std::uint32_t month_abbreviation_table;
    std::uint32_t am_pm_table;
    std::uint32_t reserved;
};
static_assert(sizeof(locale_language_record) == 32);
static_assert(offsetof(locale_language_record, date_suffix_table) == 4);
static_assert(offsetof(locale_language_record, am_pm_table) == 24);

// The locale settings: zero but for the UTC offset, the time format, the separators and one flag.
struct locale_settings_record {
    std::array<std::uint32_t, 52> words;
};
static_assert(sizeof(locale_settings_record) == 208);

struct currency_record {
    std::array<char16_t, 12> symbol;
};
static_assert(sizeof(currency_record) == 24);

// Tables indexed by locale_text_list.
inline locale_language_record make_locale_language_record(std::uint32_t language,
    const std::array<std::uint32_t, locale_text_list_count> &tables) {
    return {language, tables[locale_date_suffixes], tables[locale_day_names], tables[locale_day_abbreviations],
        tables[locale_month_names], tables[locale_month_abbreviations], tables[locale_am_pm], 0};
}

inline locale_settings_record make_locale_settings_record() {
    struct field {
        std::size_t offset;
        std::uint32_t value;
    };
    constexpr field fields[] = {
        {4, static_cast<std::uint32_t>(-14400)},
        {12, 1},
        {36, ','},
        {40, '.'},
        {48, '/'},
        {52, '/'},
        {64, ':'},
        {68, ':'},
        {100, 1},
    };
    locale_settings_record record{};
    for (const field &f : fields) {
        record.words[f.offset / 4] = f.value;
    }
    return record;
}

inline currency_record make_currency_record() {
    currency_record record{};
    record.symbol[0] = u'$';
    return record;
}

} // namespace ulmaro::service
