#pragma once

// Host memory that can be seen at more than one host address. Guest chunk memory lives here so
// that a recompiler's view of an address space (4 GiB of host address space with every guest
// page at its guest address) can map the very pages the rest of the system reads and writes.
//
// One sparse memory file backs every range. A range is handed out once, mapped shared at an
// address the host picks; any number of aliases of its pages can then be mapped elsewhere.
// File offsets are never reused, so an alias left behind by a fault elsewhere can only ever show
// the range it was made for, never another chunk's data; released pages go back to the host.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace ulmaro::common {

class shared_memory {
public:
    shared_memory();
    ~shared_memory();
    shared_memory(const shared_memory &) = delete;
    shared_memory &operator=(const shared_memory &) = delete;

    // False when the host gave no memory file; allocate then fails and callers fall back to
    // private memory.
    bool valid() const { return fd_ >= 0; }

    // Reserves size bytes (rounded up to host pages) with no access; commit with
    // change_protection as for map_memory. Null on failure.
    std::uint8_t *allocate(std::size_t size);
    // Unmaps a range from allocate (base and size as given) and frees its pages. Aliases of it
    // must be gone or no longer used: they would read zeros.
    void release(std::uint8_t *base, std::size_t size);
    // Whether the page-aligned range [host, host + size) lies in ranges handed out here.
    bool owns(const std::uint8_t *host, std::size_t size) const;
    // Maps the pages behind [host, host + size) again at dest (replacing what was there) with
    // the protection bits of virtual_memory.h. Every address must be page-aligned and the whole
    // source range must be owned (it may span ranges); false otherwise, with dest untouched
    // unless the host refused a mapping part-way.
    bool map_alias(std::uint8_t *dest, const std::uint8_t *host, std::size_t size, std::uint32_t prot) const;

private:
    struct range {
        std::size_t size;
        std::uint64_t offset;
    };

    struct segment {
        std::uint64_t offset;
        std::size_t size;
    };
    bool segments(const std::uint8_t *host, std::size_t size, std::vector<segment> *out) const;

    int fd_ = -1;
    std::uint64_t file_end_ = 0;
    mutable std::mutex lock_;
    std::map<const std::uint8_t *, range> ranges_;
};

}  // namespace ulmaro::common
