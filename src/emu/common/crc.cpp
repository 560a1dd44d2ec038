#include "common/crc.h"

#include <array>

namespace ulmaro::common {

namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned v = i << 8;
        for (int b = 0; b < 8; b++) {
            v = (v & 0x8000) ? ((v << 1) ^ 0x1021) : (v << 1);
        }
        table[i] = static_cast<std::uint16_t>(v);
    }
    return table;
}

constexpr auto crc_table = make_table();
static_assert(crc_table[1] == 0x1021 && crc_table[255] == 0x1EF0);

} // namespace

void crc16_ccitt(std::uint16_t &crc, const void *data, std::size_t length) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    std::uint16_t v = crc;
    for (std::size_t i = 0; i < length; i++) {
        v = static_cast<std::uint16_t>((v << 8) ^ crc_table[(v >> 8) ^ p[i]]);
    }
    crc = v;
}

std::uint32_t uid_checksum(const void *uids) {
    const auto *b = static_cast<const std::uint8_t *>(uids);
    std::uint8_t even[6];
    std::uint8_t odd[6];
    for (int i = 0; i < 6; i++) {
        even[i] = b[2 * i];
        odd[i] = b[2 * i + 1];
    }
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    crc16_ccitt(high, odd, sizeof(odd));
    crc16_ccitt(low, even, sizeof(even));
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

} // namespace ulmaro::common
