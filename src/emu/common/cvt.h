#pragma once

// Strict conversions between UTF-8, UTF-16 (host byte order) and wide text (one code point per
// unit). Malformed input throws std::range_error with "wstring_convert::from_bytes" when the
// input is being decoded and "wstring_convert::to_bytes" when UTF-8 output cannot be written.
// A sequence cut short at the very end of the input is not an error: conversion stops before it.
// No byte-order mark is consumed or written.

#include <optional>
#include <string>
#include <string_view>

namespace ulmaro::common {

std::u16string utf8_to_utf16(const std::string &text);
std::u16string utf8_to_ucs2(const std::string &text);
std::string utf16_to_utf8(const std::u16string &text);
std::string ucs2_to_utf8(const std::u16string &text);
std::wstring utf16_to_wstr(const std::u16string &text);
std::wstring utf8_to_wstr(const std::string &text);
std::string wstr_to_utf8(const std::wstring &text);

// Whether every surrogate of the text is one of a pair: what a strict conversion of text from
// outside can be asked for without it throwing or dropping a unit.
bool is_well_formed_utf16(std::u16string_view text);
// The UTF-8 of well-formed UTF-16, unit for unit; none when any surrogate is unpaired, the last
// unit too. For names that become host names: two guest names never become one host name.
std::optional<std::string> utf16_to_utf8_lossless(std::u16string_view text);

// The same conversions for text from outside that may be malformed: they never throw, and every
// byte or unit that cannot be converted becomes U+FFFD.
std::u16string utf8_to_utf16_replacing(const std::string &text);
std::string utf16_to_utf8_replacing(const std::u16string &text);

// Whether the bytes are UTF-8 throughout, the last sequence whole: what a host name must be for
// the guest to spell it.
bool is_valid_utf8(const std::string &text);

// How many UTF-16 units UTF-8 text takes, counted without converting it: one for each byte that
// begins a sequence, two for one that begins a four-byte sequence (bytes that are not UTF-8
// count the same way). For bounds on names measured in the guest's characters.
std::size_t utf16_length_of_utf8(std::string_view text);

} // namespace ulmaro::common
