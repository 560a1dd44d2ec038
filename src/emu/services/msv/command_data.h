#pragma once

// The data a client sends with a move or an MTM command: a count, that many entry ids, the
// command and its parameter, all 32-bit little-endian. Bytes after them belong to the
// operation that reads them.

#include <cstdint>
#include <vector>

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::epoc::msv {

// Reads, writes or measures the fields in order. Reading sizes the list by the count read, but
// never beyond the ids the bytes left can hold: a larger count fails the read (the serializer's
// failed flag), leaving the list empty. Fields past the end of the buffer read as zero.
void absorb_command_data(common::chunkyseri &seri, std::vector<std::uint32_t> &ids, std::uint32_t &command,
    std::uint32_t &parameter);

} // namespace ulmaro::epoc::msv
