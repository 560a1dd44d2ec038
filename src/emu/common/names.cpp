/*
 * Turns drive numbers, versions and language codes into text and, for drives and versions, back
 * again. Drives use plain character arithmetic. Versions are looked up by scanning one constant
 * table in both directions, while languages are indexed straight into another, so the order of
 * that second table is itself data. The names returned point to string literals and must not be
 * freed.
 */
#include "common/names.h"

#include <array>
#include <cstring>
#include <cwctype>
#include <utility>

namespace ulmaro {

// Drive 2 gives 'C'.
char16_t drive_to_char16(std::int32_t drive) {
    return static_cast<char16_t>(u'A' + drive);
}

// Lowering first makes 'C' and 'c' both give 2, while ':' gives -39.
std::int32_t char16_to_drive(char16_t letter) {
    return static_cast<std::int32_t>(std::towlower(static_cast<wint_t>(letter))) - 'a';
}

} // namespace ulmaro

namespace ulmaro::common {

namespace {

// A size larger than the number of rows would leave a null name at the end, which
// string_to_epocver would hand to strcmp.
constexpr std::array<std::pair<epocver, const char *>, 13> version_names = {{
    {epocu6, "epocu6"},
    {epoc6, "epoc6"},
    {epoc70, "epoc70"},
    {epoc7, "epoc7"},
    {epoc80, "epoc80"},
    {epoc81a, "epoc81a"},
    {epoc81b, "epoc81b"},
    {epoc91, "epoc91"},
    {epoc93fp1, "epoc93fp1"},
    {epoc93fp2, "epoc93fp2"},
    {epoc94, "epoc94"},
    {epoc95, "epoc95"},
    {epoc100, "epoc100"},
}};

// The position is the language code: 0 is "Test", 1 "English", 100 "Any". An entry put in the
// middle would shift every code after it.
constexpr std::array<const char *, 101> language_names = {
    "Test", "English", "French", "German", "Spanish", "Italian", "Swedish", "Danish", "Norwegian", "Finnish",
    "American English", "Swiss French", "Swiss German", "Portuguese", "Turkish", "Icelandic", "Russian", "Hugarian",
    "Dutch", "Belgian Flemish", "Australian English", "Belgian French", "Austrian German", "New Zealand English",
    "International French", "Czech", "Slovak", "Polish", "Slovenian", "Taiwan Chinese", "Hong Kong Chinese",
    "PRC Chinese", "Japanese", "Thai", "Afrikaans", "Albanian", "Amharic", "Arabic", "Armenian", "Tagalog",
    "Belarussian", "Bengali", "Bulgarian", "Burmese", "Catalan", "Croatian", "Canadian English",
    "International English", "South African English", "Estonian", "Farsi", "Canadian French", "Scots Gaelic",
    "Georgian", "Greek", "Cyprus Greek", "Gujarati", "Hebrew", "Hindi", "Indonesian", "Irish", "Swiss Italian",
    "Kannada", "Kazakh", "Khmer", "Korean", "Laothian", "Latvian", "Lithuanian", "Macedonian", "Malay", "Malayalam",
    "Marathi", "Moldavian", "Mongolian", "Norwegian - Nynorsk", "Brazilian Portuguese", "Punjabi", "Romanian",
    "Serbian", "Sinhalese", "Somali", "International Spanish", "Latin American Spanish", "Swahili",
    "Finland Swedish", "Test1", "Tamil", "Telugu", "Tibetan", "Tigrinya", "Cyprus Turkish", "Turkmen", "Ukrainian",
    "Urdu", "Test2", "Vietnamese", "Welsh", "ZULU", "Azerbaijani", "Any",
};

} // namespace

const char *epocver_to_string(epocver version) {
    for (const auto &[value, name] : version_names) {
        if (value == version) {
            return name;
        }
    }
    return nullptr;
}

epocver string_to_epocver(const char *name) {
    for (const auto &[value, text] : version_names) {
        if (std::strcmp(name, text) == 0) {
            return value;
        }
    }
    // This name has no row in the table, so it does not survive a round trip: it comes back from
    // epocver_to_string as "epoc93fp2".
    if (std::strcmp(name, "epoc93") == 0) {
        return epoc93fp2;
    }
    // The result alone does not tell an unknown name from "epoc94".
    return epoc94;
}

const char *get_language_name(std::uint32_t code) {
    return code < language_names.size() ? language_names[code] : nullptr;
}

} // namespace ulmaro::common
