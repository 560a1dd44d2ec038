/*
 * Wraps mmap, mprotect and munmap for reserving address space, changing page access and mapping
 * files. Memory is reserved without access, then opened by commit and closed by decommit, both of
 * which only change protection. File mappings follow a separate path: their lengths are kept in a
 * table under a mutex, so they can be released by address.
 */
#include "common/virtual_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>

namespace ulmaro::common {

namespace {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Lengths of live file mappings, so that unmap_file can release them by address alone.
std::mutex file_mappings_mutex;
std::map<void *, std::size_t> file_mappings;

bool protect(void *start, std::size_t length, std::uint32_t prot) {
    return mprotect(start, length, translate_protection(prot)) == 0;
}

} // namespace

int translate_protection(std::uint32_t prot) {
    // Indexed by the bit set itself: 5 is read (1) plus execute (4), so entry 5 is PROT_READ |
    // PROT_EXEC.
    static constexpr std::array<int, 8> table = {
        PROT_NONE,
        PROT_READ,
        -1,
        PROT_READ | PROT_WRITE,
        PROT_EXEC,
        PROT_READ | PROT_EXEC,
        -1,
        PROT_READ | PROT_WRITE | PROT_EXEC,
    };
    return prot < table.size() ? table[prot] : -1;
}

void *map_memory(std::size_t size) {
    void *result = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null.
    return result == MAP_FAILED ? nullptr : result;
}

bool unmap_memory(void *address, std::size_t size) {
    return munmap(address, size) == 0;
}

// Rounds outward, so partly covered pages change too. With 4096-byte pages, address 0x1ff0 and
// size 0x20 give start 0x1000 and length 0x2000: both pages touched. The masks rely on the page
// size being a power of two.
bool commit(void *address, std::size_t size, std::uint32_t prot) {
    const std::uintptr_t p = page_size();
    const auto addr = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t start = addr & ~(p - 1);
    const std::uintptr_t length = (addr + size - start + p - 1) & ~(p - 1);
    return protect(reinterpret_cast<void *>(start), length, prot);
}

bool change_protection(void *address, std::size_t size, std::uint32_t prot) {
    return commit(address, size, prot);
}

// Rounds inward, the opposite of commit, so neighbours sharing an edge page keep their access.
// With 4096-byte pages, address 0x1800 and size 0x2000 affect just the page at 0x2000.
bool decommit(void *address, std::size_t size) {
    const std::uintptr_t p = page_size();
    const auto addr = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t start = (addr + p - 1) & ~(p - 1);
    // The range ends at or before the first page boundary. Without this test the unsigned
    // subtraction below could wrap to a huge length.
    if (size <= start - addr) {
        return true;
    }
    const std::uintptr_t length = (addr + size - start) & ~(p - 1);
    // The range crosses a boundary but holds no whole page, as with address 0x1800 and size
    // 0x1000.
    if (length == 0) {
        return true;
    }
    return protect(reinterpret_cast<void *>(start), length, prot_none);
}

void *map_file(const std::string &path, std::uint32_t prot, std::size_t size, bool /*shared_access*/) {
    const int host_prot = translate_protection(prot);
    int flags;
    switch (prot) {
    case prot_read:
        flags = O_RDONLY;
        break;
    case prot_write:
        flags = O_WRONLY | O_CREAT;
        break;
    case prot_read_write:
        flags = O_RDWR | O_CREAT;
        break;
    default:
        return nullptr;
    }
    // The mode matters only when O_CREAT makes a new file.
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    // For prot_read the caller's size is ignored. An empty file gives length 0, which mmap
    // rejects, so the result is null.
    if (prot == prot_read || (prot == prot_read_write && size == 0)) {
        struct stat64 st;
        if (fstat64(fd, &st) != 0) {
            close(fd);
            return nullptr;
        }
        size = static_cast<std::size_t>(st.st_size);
    }
    void *result = mmap(nullptr, size, host_prot, MAP_PRIVATE, fd, 0);
    // The mapping keeps the file referenced on its own.
    close(fd);
    if (result == MAP_FAILED) {
        return nullptr;
    }
    const std::lock_guard lock(file_mappings_mutex);
    file_mappings[result] = size;
    return result;
}

bool unmap_file(void *address) {
    std::size_t size = 0;
    {
        const std::lock_guard lock(file_mappings_mutex);
        const auto it = file_mappings.find(address);
        // An address that isn't in the table counts as already released.
        if (it == file_mappings.end()) {
            return true;
        }
        size = it->second;
        // Erased before munmap: once the range is free, another thread's map_file may get the same
        // address, and its new entry must not be the one removed.
        file_mappings.erase(it);
    }
    munmap(address, size);
    return true;
}

std::size_t get_host_page_size() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::uintptr_t page_align_down(std::uintptr_t address) {
    // With 4096-byte pages, 0x12345 becomes 0x12000.
    return address & ~(static_cast<std::uintptr_t>(get_host_page_size()) - 1);
}

} // namespace ulmaro::common
