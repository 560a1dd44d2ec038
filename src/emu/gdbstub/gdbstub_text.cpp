#include "gdbstub/gdbstub_text.h"

#include "common/log.h"

namespace ulmaro::gdb_text {

std::uint32_t hex_nibble(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint32_t>(c - 'A' + 10);
    }
    LOG_ERROR(gdbstub, "Invalid nibble: {:c} {:02x}", c ? c : ' ', static_cast<std::uint8_t>(c));
    return 0;
}

std::uint32_t parse_hex(std::string_view text) {
    std::uint32_t value = 0;
    for (const char c : text) {
        value = value << 4 | hex_nibble(c);
    }
    return value;
}

std::string reg32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; i++) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        out += hex_digits[byte >> 4];
        out += hex_digits[byte & 0xF];
    }
    return out;
}

std::string reg64(std::uint64_t value) {
    return reg32(static_cast<std::uint32_t>(value)) + reg32(static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t read_reg32(std::string_view text) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; i++) {
        const char high = 2 * i < text.size() ? text[2 * i] : '\0';
        const char low = 2 * i + 1 < text.size() ? text[2 * i + 1] : '\0';
        value |= (hex_nibble(high) << 4 | hex_nibble(low)) << (8 * i);
    }
    return value;
}

std::uint64_t read_reg64(std::string_view text) {
    const std::uint64_t low = read_reg32(text);
    const std::uint64_t high = read_reg32(text.size() > 8 ? text.substr(8) : std::string_view());
    return low | high << 32;
}

void append_hex(std::string &out, const std::uint8_t *data, std::size_t size) {
    for (std::size_t i = 0; i < size; i++) {
        out += hex_digits[data[i] >> 4];
        out += hex_digits[data[i] & 0xF];
    }
}

std::string decode_hex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(hex_nibble(text[i]) << 4 | hex_nibble(text[i + 1]));
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        fields.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return fields;
        }
        start = at + 1;
    }
}

std::string trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace ulmaro::gdb_text
