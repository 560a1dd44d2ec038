#pragma once

// The flat view of one guest address space: one host pointer per 4 KiB page.

#include <array>
#include <cstdint>

namespace ulmaro::common {
class shared_memory;
}

namespace ulmaro::mem {

inline constexpr std::uint32_t flat_page_count = 1u << 20;
inline constexpr std::uint32_t flat_page_bits = 12;
inline constexpr std::uint32_t flat_page_mask = 0xFFF;

// The layout of dynarmic's `UserConfig::page_table` (`absolute_offset_page_table` false): entry
// address >> 12 holds the host address of the page's first byte and an access adds address & 0xFFF.
using host_page_table = std::array<std::uint8_t *, flat_page_count>;

// Per address space, kept by the memory control in step with every commit, decommit, protection
// change, page-table assignment and directory reset; the address space's current view (its own
// directory, or the global directory for global addresses) is what the tables show.
//
// - `writable()`: pages that may be read and written. Give this one to a recompiler whose page table
//   serves loads and stores alike: read-only and unmapped pages are null there, so their accesses
//   fall back to the memory callbacks, which serve reads and report forbidden writes as faults.
// - `readable()`: every page that may be read, so reads of read-only pages (ROM, code) stay fast.
// - `permission(page index)`: the page's permission bits (0 when absent).
// A page whose bytes are not all looked up in the same directory is null in both tables and is
// served by the callbacks. The tables live as long as their address space and never move, so a
// recompiler may keep one translation context per table. Only 4 KiB pages are kept; with 1 MiB
// pages the tables are absent (`valid()` false).
class flat_page_table {
public:
    flat_page_table();
    ~flat_page_table();
    flat_page_table(const flat_page_table &) = delete;
    flat_page_table &operator=(const flat_page_table &) = delete;

    bool valid() const { return read_ != nullptr; }
    host_page_table *writable() { return write_; }
    host_page_table *readable() { return read_; }

    // Host address of a readable (writable) guest byte, or null.
    std::uint8_t *read_pointer(std::uint32_t address) const {
        std::uint8_t *page = (*read_)[address >> flat_page_bits];
        return page ? page + (address & flat_page_mask) : nullptr;
    }
    std::uint8_t *write_pointer(std::uint32_t address) const {
        std::uint8_t *page = (*write_)[address >> flat_page_bits];
        return page ? page + (address & flat_page_mask) : nullptr;
    }
    std::uint32_t permission(std::uint32_t page_index) const { return perms_[page_index]; }

    // Records one page: host null (or no read bit) leaves it absent from both tables.
    void set(std::uint32_t page_index, std::uint8_t *host, std::uint32_t perm);
    // Empties both tables; they stay where they are.
    void reset();

    // The recompiler's view of this address space: 4 GiB of host address space in which every
    // readable page whose memory comes from `memory` is mapped at its guest address, readable,
    // and writable when the writable table has it; every other page has no access, so accesses
    // to it fault into the memory callbacks. Made on the first call (null when the host has no
    // room or `memory` cannot alias); kept in step by set and reset from then on, with changes
    // applied by flush_view. The view never moves while the table lives.
    std::uint8_t *view(const common::shared_memory *memory);
    // Applies the view changes that set has gathered (runs of neighbouring pages are mapped with
    // one host call). The memory control calls it after each batch of changes.
    void flush_view();

private:
    void queue_view(std::uint32_t page_index, std::uint8_t *host, std::uint32_t prot);

    struct view_run {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint8_t *host = nullptr;
        std::uint32_t prot = 0;
    };
    std::uint8_t *view_ = nullptr;
    const common::shared_memory *view_memory_ = nullptr;
    view_run run_;

    host_page_table *read_ = nullptr;
    host_page_table *write_ = nullptr;
    std::uint8_t *perms_ = nullptr;
};

}  // namespace ulmaro::mem
