#pragma once

// Names of OS versions and languages, and guest drive letters.

#include <cstdint>

#include "common/epocver.h"

namespace ulmaro {

// Drive number 0..25 to its letter 'A'..'Z' (no range check).
char16_t drive_to_char16(std::int32_t drive);
// A drive letter in either case to its number 0..25; other characters give the difference
// from 'a' unchecked.
std::int32_t char16_to_drive(char16_t letter);

} // namespace ulmaro

namespace ulmaro::common {

// "epocu6" ... "epoc100"; null for a value without a name.
const char *epocver_to_string(epocver version);
// The version of an exact (case-sensitive) name, "epoc93" read as epoc93fp2; epoc94 for anything else.
epocver string_to_epocver(const char *name);
// English name of a language code 0..100; null above.
const char *get_language_name(std::uint32_t code);

} // namespace ulmaro::common
