/*
 * Tests map pages first, then install the object on a core and, where exclusives are used, on its
 * monitor. The installed callbacks end in read, write or compare_and_store, which find the page by
 * its base address. With teaching on, a successful read or write also gives the core a raw pointer
 * to the page, so the counters show what came through the callbacks, not what the guest executed.
 * The helpers for the test itself go through host and touch neither counters nor permissions.
 */
#pragma once

// A small guest memory for CPU tests: pages with permissions, served through
// the same callbacks the memory system installs, teaching the core each page
// it served (as the MMU does) and counting the accesses that reached it.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "cpu/arm_interface.h"
#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm::test_support {

class test_memory {
public:
    static constexpr std::uint32_t page_size = 4096;

    struct page {
        // Bit 0 lets read succeed and bit 1 lets write succeed; further bits are only handed on to
        // map_page.
        std::uint32_t permission = 3;
        alignas(8) std::array<std::uint8_t, page_size> bytes{};
    };

    // Covers every page the range touches: 0x200 bytes at 0x1F00 map 0x1000 and 0x2000. The end is
    // a 32-bit sum, so the range must stop below 2^32.
    void map(std::uint32_t address, std::uint32_t size, std::uint32_t permission = 3) {
        for (std::uint32_t p = address & ~(page_size - 1); p < address + size; p += page_size) {
            auto &slot = pages[p];
            // Mapping a page again keeps its bytes and changes only the permission; the core is
            // not told.
            if (!slot) {
                slot = std::make_unique<page>();
            }
            slot->permission = permission;
        }
    }

    // Null for an unmapped address. The pointer is good only up to the end of its page, since
    // neighbouring guest pages are separate allocations.
    std::uint8_t *host(std::uint32_t address) {
        auto it = pages.find(address & ~(page_size - 1));
        return it == pages.end() ? nullptr : it->second->bytes.data() + (address & (page_size - 1));
    }

    // Each word is looked up afresh, so a list may run across pages, but they must be mapped
    // already and the address word-aligned. Code can be placed in a page without the write bit.
    void write_words(std::uint32_t address, const std::vector<std::uint32_t> &words) {
        for (std::size_t i = 0; i < words.size(); i++) {
            std::memcpy(host(address + 4 * static_cast<std::uint32_t>(i)), &words[i], 4);
        }
    }

    void write_halves(std::uint32_t address, const std::vector<std::uint16_t> &halves) {
        for (std::size_t i = 0; i < halves.size(); i++) {
            std::memcpy(host(address + 2 * static_cast<std::uint32_t>(i)), &halves[i], 2);
        }
    }

    std::uint32_t word(std::uint32_t address) {
        std::uint32_t v;
        std::memcpy(&v, host(address), 4);
        return v;
    }

    template <typename T>
    bool read(std::uint32_t address, T *out, bool teach, int &counter) {
        // Counted before the checks, so refused accesses show up too.
        counter++;
        std::uint8_t *p = host(address);
        // The null test has to come first: indexing the map with an unmapped page would insert an
        // empty pointer and dereference it. Four bytes at 0x1FFE are refused (0xFFE + 4 > 0x1000)
        // even if both pages are mapped.
        if (!p || !(pages[address & ~(page_size - 1)]->permission & 1) || (address % page_size) + sizeof(T) > page_size) {
            return false;
        }
        std::memcpy(out, p, sizeof(T));
        if (teach && core_) {
            core_->map_page(address & ~(page_size - 1), host(address & ~(page_size - 1)),
                pages[address & ~(page_size - 1)]->permission);
        }
        return true;
    }

    template <typename T>
    bool write(std::uint32_t address, const T *value) {
        writes++;
        std::uint8_t *p = host(address);
        if (!p || !(pages[address & ~(page_size - 1)]->permission & 2) || (address % page_size) + sizeof(T) > page_size) {
            return false;
        }
        std::memcpy(p, value, sizeof(T));
        if (teach_pages && core_) {
            core_->map_page(address & ~(page_size - 1), host(address & ~(page_size - 1)),
                pages[address & ~(page_size - 1)]->permission);
        }
        return true;
    }

    // Returns -1 for an unmapped page, 0 on a mismatch and 1 once stored: with 5 in memory,
    // expecting 5 and storing 7 gives 1, and repeating it gives 0. Compare and copy are separate
    // plain steps, so this suits one thread only.
    template <typename T>
    int compare_and_store(std::uint32_t address, T value, T expected) {
        std::uint8_t *p = host(address);
        if (!p) {
            return -1;
        }
        T current;
        std::memcpy(&current, p, sizeof(T));
        if (current != expected) {
            return 0;
        }
        std::memcpy(p, &value, sizeof(T));
        return 1;
    }

    // The lambdas capture this object, so it must stay at its address for as long as the core can
    // call them. They look at teach_pages on each call, so a test may change it after installing.
    void install(core &cpu) {
        core_ = &cpu;
        cpu.read_8_callback = [this](vaddress a, std::uint8_t *v) { return read(a, v, teach_pages, reads); };
        cpu.read_16_callback = [this](vaddress a, std::uint16_t *v) { return read(a, v, teach_pages, reads); };
        cpu.read_32_callback = [this](vaddress a, std::uint32_t *v) { return read(a, v, teach_pages, reads); };
        cpu.read_64_callback = [this](vaddress a, std::uint64_t *v) { return read(a, v, teach_pages, reads); };
        cpu.write_8_callback = [this](vaddress a, std::uint8_t *v) { return write(a, v); };
        cpu.write_16_callback = [this](vaddress a, std::uint16_t *v) { return write(a, v); };
        cpu.write_32_callback = [this](vaddress a, std::uint32_t *v) { return write(a, v); };
        cpu.write_64_callback = [this](vaddress a, std::uint64_t *v) { return write(a, v); };
        // Fetches need the same bit 0 as data reads but have their own counter.
        cpu.read_code_callback = [this](vaddress a, std::uint32_t *v) {
            return read(a, v, teach_pages, code_reads);
        };
        cpu.exclusive_write_8_callback = [this](vaddress a, std::uint8_t v, std::uint8_t e) { return compare_and_store(a, v, e); };
        cpu.exclusive_write_16_callback = [this](vaddress a, std::uint16_t v, std::uint16_t e) { return compare_and_store(a, v, e); };
        cpu.exclusive_write_32_callback = [this](vaddress a, std::uint32_t v, std::uint32_t e) { return compare_and_store(a, v, e); };
        cpu.exclusive_write_64_callback = [this](vaddress a, std::uint64_t v, std::uint64_t e) { return compare_and_store(a, v, e); };
    }

    // Reads through the monitor count as data reads but never teach the core a page.
    void install(exclusive_monitor &monitor) {
        monitor.read_8_callback = [this](core *, vaddress a, std::uint8_t *v) { return read(a, v, false, reads); };
        monitor.read_16_callback = [this](core *, vaddress a, std::uint16_t *v) { return read(a, v, false, reads); };
        monitor.read_32_callback = [this](core *, vaddress a, std::uint32_t *v) { return read(a, v, false, reads); };
        monitor.read_64_callback = [this](core *, vaddress a, std::uint64_t *v) { return read(a, v, false, reads); };
        monitor.exclusive_write_8_callback = [this](core *, vaddress a, std::uint8_t v, std::uint8_t e) { return compare_and_store(a, v, e); };
        monitor.exclusive_write_16_callback = [this](core *, vaddress a, std::uint16_t v, std::uint16_t e) { return compare_and_store(a, v, e); };
        monitor.exclusive_write_32_callback = [this](core *, vaddress a, std::uint32_t v, std::uint32_t e) { return compare_and_store(a, v, e); };
        monitor.exclusive_write_64_callback = [this](core *, vaddress a, std::uint64_t v, std::uint64_t e) { return compare_and_store(a, v, e); };
    }

    // Keyed by page base; the unique_ptr keeps each page's bytes in place while the map grows,
    // which the pointers given to map_page rely on.
    std::map<std::uint32_t, std::unique_ptr<page>> pages;
    // Clearing this stops further teaching but does not withdraw pages the core already has.
    bool teach_pages = true;
    int reads = 0;
    int writes = 0;
    int code_reads = 0;

private:
    // Not owned; the core installed last is the one that is taught.
    core *core_ = nullptr;
};

}  // namespace ulmaro::arm::test_support
