#pragma once

// CRC-16 (CCITT polynomial 0x1021, most significant bit first) and the UID
// checksum of guest executables.

#include <cstddef>
#include <cstdint>

namespace ulmaro::common {

void crc16_ccitt(std::uint16_t &crc, const void *data, std::size_t length);
// Checksum of a 12-byte UID triple: CRC-16 of the odd bytes above that of the even bytes.
std::uint32_t uid_checksum(const void *uids);

} // namespace ulmaro::common
