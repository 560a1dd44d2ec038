#pragma once

// The guest's entry record, as the entry, attribute and directory requests hand entries of the
// virtual file system to guest programs, and the packed form of the packed directory read.

#include <cstddef>
#include <cstdint>

#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::epoc {

// The file system's attribute bit of a hidden entry or drive (beside those of io_attrib).
inline constexpr std::uint32_t fs_attribute_hidden = 0x04;

// Guest attribute bits of an entry.
enum entry_attribute : std::uint32_t {
    entry_read_only = 0x01,
    entry_hidden = 0x02,
    entry_volume = 0x08,
    entry_directory = 0x10,
    entry_archive = 0x20,
};

// What the guest sees of an entry. A record starts zeroed with the name's descriptor word
// holding length 256, type 0; what filling does not set stays so.
struct guest_entry {
    static constexpr std::uint32_t name_capacity = 256;
    static constexpr std::uint32_t no_uid = 0xDEADBEEF;
    // Bytes 0 to 31 start every packed entry; bytes 544 to 551 end it from epoc95 on.
    static constexpr std::size_t packed_head = 32;
    static constexpr std::size_t packed_tail = 8;

    std::uint32_t attributes = 0;
    std::uint32_t size_low = 0;
    std::uint64_t modified = 0;  // microseconds since the start of year 0
    std::uint32_t uids[3] = {};
    std::uint32_t name_header = name_capacity;
    char16_t name[name_capacity] = {};
    std::uint32_t size_high = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(guest_entry) == 552);
static_assert(offsetof(guest_entry, size_low) == 4);
static_assert(offsetof(guest_entry, modified) == 8);
static_assert(offsetof(guest_entry, uids) == 16);
static_assert(offsetof(guest_entry, name_header) == 28);
static_assert(offsetof(guest_entry, name) == 32);
static_assert(offsetof(guest_entry, size_high) == 544);

// The guest attribute of an entry: its raw guest attribute when it carries one, else read-only
// and hidden from the file system's bits, and the kind's own bit.
std::uint32_t get_entry_attribute(const entry_info &entry);

// Fills a prepared record from an entry; a file's first 12 bytes become its three UIDs.
void fill_guest_entry(io_system *io, const entry_info &entry, guest_entry &record);

// The bytes a packed entry with a name of that length takes, padding included.
std::size_t packed_entry_size(std::size_t name_length, bool with_tail);

// The room a packed entry must find free before it is written, whatever the version.
std::size_t packed_entry_room(std::size_t name_length);

// The filter of the virtual file system for a guest attribute mask of the directory request.
std::uint32_t directory_filter_of(std::uint32_t mask);

}  // namespace ulmaro::epoc
