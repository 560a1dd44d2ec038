#include "mem/flat_page_table.h"

#include <sys/mman.h>

#include <algorithm>

#include "common/log.h"
#include "common/shared_memory.h"
#include "common/virtual_memory.h"
#include "mem/address_space.h"
#include "mem/page_table.h"

namespace ulmaro::mem {

namespace {

constexpr std::size_t table_bytes = sizeof(host_page_table);
constexpr std::size_t block_bytes = 2 * table_bytes + flat_page_count;
constexpr std::uint64_t view_bytes = address_space_size;

// The view state of a page from its two table entries: no access, read, or read and write.
constexpr std::uint32_t view_prot(const std::uint8_t *read, const std::uint8_t *write) {
    return write ? common::prot_read_write : read ? common::prot_read : common::prot_none;
}

// Replaces host pages with inaccessible ones that hold nothing.
bool map_none(std::uint8_t *address, std::size_t size) {
    return mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) != MAP_FAILED;
}

}  // namespace

// One anonymous mapping holds both tables and the permission bytes: the host hands out zero pages
// on first touch, so an address space only pays for the parts of its tables that hold pages, and
// a reset returns them without moving the tables.
flat_page_table::flat_page_table() {
    void *block = mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        LOG_ERROR(memory, "Unable to allocate the flat page table of an address space");
        return;
    }
    auto *bytes = static_cast<std::uint8_t *>(block);
    read_ = reinterpret_cast<host_page_table *>(bytes);
    write_ = reinterpret_cast<host_page_table *>(bytes + table_bytes);
    perms_ = bytes + 2 * table_bytes;
}

flat_page_table::~flat_page_table() {
    if (view_) {
        munmap(view_, view_bytes);
    }
    if (read_) {
        munmap(read_, block_bytes);
    }
}

void flat_page_table::set(std::uint32_t page_index, std::uint8_t *host, std::uint32_t perm) {
    if (!read_ || page_index >= flat_page_count) {
        return;
    }
    if (!host) {
        perm = 0;
    }
    const bool readable = (perm & permission_read) != 0;
    const bool writable = readable && (perm & permission_write) != 0;
    std::uint8_t *read = readable ? host : nullptr;
    std::uint8_t *write = writable ? host : nullptr;
    if (view_ && ((*read_)[page_index] != read || (*write_)[page_index] != write)) {
        queue_view(page_index, read, view_prot(read, write));
    }
    (*read_)[page_index] = read;
    (*write_)[page_index] = write;
    perms_[page_index] = static_cast<std::uint8_t>(perm & 7);
}

void flat_page_table::queue_view(std::uint32_t page_index, std::uint8_t *host, std::uint32_t prot) {
    const std::uint64_t step = std::uint64_t{run_.count} << flat_page_bits;
    if (run_.count && page_index == run_.first + run_.count && prot == run_.prot &&
        (host ? run_.host && host == run_.host + step : !run_.host)) {
        run_.count++;
        return;
    }
    flush_view();
    run_ = view_run{page_index, 1, host, prot};
}

void flat_page_table::flush_view() {
    if (!view_ || run_.count == 0) {
        return;
    }
    std::uint8_t *dest = view_ + (std::uint64_t{run_.first} << flat_page_bits);
    const std::size_t size = std::size_t{run_.count} << flat_page_bits;
    // Memory that is not shared guest memory (a mapped file, say) cannot be aliased: its pages
    // stay inaccessible in the view and are served by the callbacks.
    if (!run_.host || !view_memory_->map_alias(dest, run_.host, size, run_.prot)) {
        if (!map_none(dest, size)) {
            LOG_ERROR(memory, "Unable to withdraw {} pages at 0x{:X} from an address space view", run_.count,
                std::uint64_t{run_.first} << flat_page_bits);
        }
    }
    run_.count = 0;
}

std::uint8_t *flat_page_table::view(const common::shared_memory *memory) {
    if (view_ || !read_ || !memory || !memory->valid()) {
        return view_;
    }
    if (common::get_host_page_size() != (1u << flat_page_bits)) {
        return nullptr;
    }
    void *reserved = mmap(nullptr, view_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        LOG_WARN(memory, "No host room for a 4 GiB address space view");
        return nullptr;
    }
    view_ = static_cast<std::uint8_t *>(reserved);
    view_memory_ = memory;
    for (std::uint32_t page = 0; page < flat_page_count; ++page) {
        if (std::uint8_t *host = (*read_)[page]) {
            queue_view(page, host, view_prot(host, (*write_)[page]));
        }
    }
    flush_view();
    return view_;
}

void flat_page_table::reset() {
    if (view_) {
        run_.count = 0;
        if (!map_none(view_, view_bytes)) {
            LOG_ERROR(memory, "Unable to empty an address space view");
        }
    }
    if (read_ && madvise(read_, block_bytes, MADV_DONTNEED) != 0) {
        // Zeroing by hand keeps the tables right when the host refuses to drop the pages.
        read_->fill(nullptr);
        write_->fill(nullptr);
        std::fill(perms_, perms_ + flat_page_count, std::uint8_t{0});
    }
}

}  // namespace ulmaro::mem
