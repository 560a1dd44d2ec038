#pragma once

// The texts of the GDB remote protocol as the stub reads and writes them: hex digits, register
// values (least significant byte first), numbers and fields of a payload, and the escaping of
// binary data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaro::gdb_text {

inline constexpr char hex_digits[] = "0123456789abcdef";

// The value of a hex digit of either case; any other character is logged and counts as 0.
std::uint32_t hex_nibble(char c);
// Hex digits up to the end of the text, as a number (wrapping past 32 bits); empty gives 0.
std::uint32_t parse_hex(std::string_view text);
// Eight digits, two per byte, least significant byte first; read in either case. Missing digits
// count as invalid ones.
std::string reg32(std::uint32_t value);
std::string reg64(std::uint64_t value);
std::uint32_t read_reg32(std::string_view text);
std::uint64_t read_reg64(std::string_view text);
// Two lower-case digits per byte, high digit first.
void append_hex(std::string &out, const std::uint8_t *data, std::size_t size);
// Pairs of hex digits as bytes, until the text ends (a lone last digit is dropped).
std::string decode_hex(std::string_view text);
// The text split at a separator, empty fields kept.
std::vector<std::string> split(std::string_view text, char separator);
// The text without spaces at either end.
std::string trim(std::string_view text);
// Whether the byte must go as '}' and the byte XOR 0x20 in binary data.
constexpr bool needs_escape(char c) {
    return c == '#' || c == '$' || c == '*' || c == '}';
}

}  // namespace ulmaro::gdb_text
