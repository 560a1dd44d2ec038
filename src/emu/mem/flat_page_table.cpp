#include "mem/flat_page_table.h"

#include <sys/mman.h>

#include <algorithm>

#include "common/log.h"
#include "mem/page_table.h"

namespace ulmaro::mem {

namespace {

constexpr std::size_t table_bytes = sizeof(host_page_table);
constexpr std::size_t block_bytes = 2 * table_bytes + flat_page_count;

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
    (*read_)[page_index] = readable ? host : nullptr;
    (*write_)[page_index] = writable ? host : nullptr;
    perms_[page_index] = static_cast<std::uint8_t>(perm & 7);
}

void flat_page_table::reset() {
    if (read_ && madvise(read_, block_bytes, MADV_DONTNEED) != 0) {
        // Zeroing by hand keeps the tables right when the host refuses to drop the pages.
        read_->fill(nullptr);
        write_->fill(nullptr);
        std::fill(perms_, perms_ + flat_page_count, std::uint8_t{0});
    }
}

}  // namespace ulmaro::mem
