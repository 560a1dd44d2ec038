#include "common/base64.h"

#include <array>
#include <cstdint>

namespace ulmaro::common {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> r{};
    for (auto &v : r) {
        v = -1;
    }
    for (int i = 0; i < 64; i++) {
        r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return r;
}

constexpr auto reverse = make_reverse();

} // namespace

std::size_t base64_encode(const void *data, std::size_t length, char *dest, std::size_t room) {
    const std::size_t needed = 4 * ((length + 2) / 3);
    if (!dest) {
        return needed;
    }
    const auto *in = static_cast<const std::uint8_t *>(data);
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t n = length - i < 3 ? length - i : 3;
        const std::uint32_t v = (in[i] << 16) | (n > 1 ? in[i + 1] << 8 : 0) | (n > 2 ? in[i + 2] : 0);
        const char group[4] = {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63],
            n > 1 ? alphabet[(v >> 6) & 63] : '=', n > 2 ? alphabet[v & 63] : '='};
        for (char c : group) {
            if (written == room) {
                return room;
            }
            dest[written++] = c;
        }
    }
    return written;
}

std::string base64_encode_string(const void *data, std::size_t length) {
    std::string out(4 * ((length + 2) / 3), '\0');
    base64_encode(data, length, out.data(), out.size());
    return out;
}

std::size_t base64_decode(const char *text, std::size_t length, void *dest, std::size_t room) {
    if (length == 0 || length % 4 != 0) {
        return 0;
    }
    auto *out = static_cast<std::uint8_t *>(dest);
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; k++) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            int digit = reverse[c];
            if (c == '=' && k >= 2 && (k == 3 || text[i + 3] == '=' || reverse[static_cast<unsigned char>(text[i + 3])] >= 0)) {
                digit = 0;
            }
            if (digit < 0) {
                return written;
            }
            v = (v << 6) | static_cast<std::uint32_t>(digit);
        }
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
        for (std::uint8_t b : bytes) {
            if (out) {
                if (written == room) {
                    return room;
                }
                out[written] = b;
            }
            written++;
        }
    }
    if (text[length - 1] == '=') {
        written--;
    }
    if (text[length - 2] == '=') {
        written--;
    }
    return written;
}

} // namespace ulmaro::common
