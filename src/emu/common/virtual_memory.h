#pragma once

// Host address space that the system reserves, commits and protects itself: guest address
// spaces, generated code and the mapped ROM image. Failures are reported only by the result.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ulmaro::common {

// Protection bit set handed to these functions.
enum prot_bits : std::uint32_t {
    prot_none = 0,
    prot_read = 1,
    prot_write = 2,
    prot_read_write = 3,
    prot_exec = 4,
    prot_read_exec = 5,
    prot_all = 7,
};

// The host protection flags for a bit set; -1 for write without read and for values above 7.
int translate_protection(std::uint32_t prot);

// Reserves address space with no access; null when the host refuses.
void *map_memory(std::size_t size);
bool unmap_memory(void *address, std::size_t size);
// Gives the pages covering [address, address + size) the protection.
bool commit(void *address, std::size_t size, std::uint32_t prot);
bool change_protection(void *address, std::size_t size, std::uint32_t prot);
// Removes access from the whole pages inside the range; their contents stay.
bool decommit(void *address, std::size_t size);

// Maps a host file privately (writes never reach the file). prot 1 maps the whole file,
// 2 and 3 open or create it for writing; prot 3 with size 0 maps the whole file. Null on failure.
// The last argument has no meaning on this host.
void *map_file(const std::string &path, std::uint32_t prot, std::size_t size, bool shared_access);
// Releases a mapping made by map_file.
bool unmap_file(void *address);

std::size_t get_host_page_size();
std::uintptr_t page_align_down(std::uintptr_t address);

} // namespace ulmaro::common
