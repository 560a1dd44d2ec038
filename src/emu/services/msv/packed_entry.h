#pragma once

// Entries as they cross to the guest and back: a fixed part of 84 bytes on first-generation
// kernels and 88 on second-generation ones (a 4-byte gap after the first 36), then the
// description and the details as UTF-16 code units, each padded with zeros to a multiple of 4
// counted from the start of the serializer's buffer. Also the change events split for clients.

#include <cstdint>
#include <vector>

#include "services/msv/change_event.h"
#include "services/msv/entry.h"

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::epoc::msv {

inline constexpr std::uint64_t packed_entry_fixed_size_eka1 = 84;
inline constexpr std::uint64_t packed_entry_fixed_size_eka2 = 88;
// The most ids one change event carries to a client.
inline constexpr std::size_t change_event_max_ids = 15;

// Reads, writes or measures one packed entry. Reading sets the carried fields only (id, parent,
// data, service, type, MTM, date, size, BIO type and the two texts); a text longer than the
// bytes left fails the read before anything is sized by it.
void absorb_packed_entry(common::chunkyseri &seri, entry &ent, bool eka2);

// The event as clients receive it: groups of at most 15 ids with the same type and parameters.
std::vector<change_event> split_change_event(const change_event &event);

} // namespace ulmaro::epoc::msv
