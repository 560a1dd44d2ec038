#pragma once

// One entry of the message tree (the root, a service, a folder or a message) as the entry
// index, its cache and the operations hold it. The stored fields are the columns of the
// index's database table; children_ids, flags and store_readers live in memory only.

#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::epoc::msv {

inline constexpr std::uint32_t root_entry_id = 0x1000;
inline constexpr std::uint32_t local_service_id = 0x1001;
// The parent of the root: no entry has this id.
inline constexpr std::uint32_t no_entry_id = 0xFFFFFFFF;
// The most UTF-16 code units an entry's description or details may hold: the packed entry that
// carries it to the guest has 24 bits for each length.
inline constexpr std::uint32_t entry_text_max_length = 0x00FFFFFF;

inline constexpr std::uint32_t root_entry_uid = 0x10000F67;
inline constexpr std::uint32_t service_entry_uid = 0x10000F68;
inline constexpr std::uint32_t folder_entry_uid = 0x10000F69;
inline constexpr std::uint32_t message_entry_uid = 0x10000F6A;

// Bits of entry::data the index reads or keeps; every other bit is stored as given.
namespace entry_data {
inline constexpr std::uint32_t invisible = 0x00000200;
inline constexpr std::uint32_t visible_folder = 0x04000000;
} // namespace entry_data

// Bits of entry::flags.
namespace entry_flags {
// children_ids holds every child of the entry.
inline constexpr std::uint32_t children_loaded = 1;
// The entry's store is open for writing.
inline constexpr std::uint32_t store_locked = 2;
} // namespace entry_flags

struct entry {
    std::uint32_t id = 0;
    std::uint32_t parent_id = 0;
    std::uint32_t service_id = 0;
    std::uint32_t related_id = 0;
    std::uint32_t visible_parent = 0;
    std::int32_t pc_sync_count = 0;
    std::uint32_t type_uid = 0;
    std::uint32_t mtm_uid = 0;
    std::uint32_t data = 0;
    std::u16string description;
    std::u16string details;
    // Microseconds since 1 January of year 0, UTC.
    std::int64_t date = 0;
    std::int32_t size = 0;
    std::int32_t error = 0;
    std::int32_t bio_type = 0;
    std::int32_t reserved = 0;
    std::int32_t mtm_data1 = 0;
    std::int32_t mtm_data2 = 0;
    std::int32_t mtm_data3 = 0;

    // Ascending, each id once.
    std::vector<std::uint32_t> children_ids;
    std::uint32_t flags = 0;
    std::uint32_t store_readers = 0;

    // Copies every stored field of the other entry, leaving the memory-only ones.
    void take_stored_fields(const entry &other);
};

} // namespace ulmaro::epoc::msv
