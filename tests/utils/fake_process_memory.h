/*
 * Maps guest addresses onto one host vector by subtracting the base, with an access value for each
 * page. Reads, writes and access checks go through the virtual resolve_range, so overriding it
 * affects them too. The host, put, word and put_text helpers skip these checks, which lets a test
 * fill read-only pages but requires addresses inside the block.
 */
#pragma once

// Guest memory of a process for the utilities' tests, page by page.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "utils/process_memory.h"

namespace ulmaro::test {

// Guest pages [base, base + pages * 4 KiB) over one host block, each unmapped,
// readable or readable and writable.
class fake_memory : public epoc::process_memory {
public:
    static constexpr std::uint32_t base = 0x10000;
    static constexpr std::uint32_t page = 0x1000;
    enum access : std::uint8_t { none, read_only, read_write };

    explicit fake_memory(std::uint32_t pages)
        : bytes(pages * page, 0)
        , pages(pages, read_write) {}

    std::uint8_t *resolve_range(std::uint32_t address, std::uint32_t size, bool writable) override {
        // An empty range is checked as one byte, which keeps address + size - 1 from falling below
        // address.
        size = size ? size : 1;
        // The sum is 64-bit so that a range near the top cannot wrap: 0xFFFFFFF8 + 16 stays above
        // the end.
        if (address < base || std::uint64_t{address} + size > base + bytes.size()) {
            return nullptr;
        }
        // The last page is included: 8 bytes at 0x10FFC touch pages 0 and 1.
        for (std::uint32_t p = (address - base) / page; p <= (address + size - 1 - base) / page; p++) {
            if (pages[p] == none || (writable && pages[p] != read_write)) {
                return nullptr;
            }
        }
        return bytes.data() + (address - base);
    }

    bool read_memory(std::uint32_t address, void *dest, std::uint32_t size) override {
        // Succeeds at any address, even null or unmapped, where resolve_range would test one byte.
        if (size == 0) {
            return true;
        }
        const std::uint8_t *from = address ? resolve_range(address, size, false) : nullptr;
        if (from) {
            std::memcpy(dest, from, size);
        }
        return from != nullptr;
    }
    bool write_memory(std::uint32_t address, const void *src, std::uint32_t size) override {
        if (size == 0) {
            return true;
        }
        std::uint8_t *to = address ? resolve_range(address, size, true) : nullptr;
        if (to) {
            std::memcpy(to, src, size);
        }
        return to != nullptr;
    }
    bool memory_accessible(std::uint32_t address, std::uint32_t size, bool writable) override {
        return size == 0 || (address && resolve_range(address, size, writable));
    }

    std::uint8_t *host(std::uint32_t address) { return bytes.data() + (address - base); }
    void put(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
        for (const std::uint32_t w : words) {
            std::memcpy(host(address), &w, 4);
            address += 4;
        }
    }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t w;
        std::memcpy(&w, host(address), 4);
        return w;
    }
    void put_text(std::uint32_t address, const std::string &text) { std::memcpy(host(address), text.data(), text.size()); }

    std::vector<std::uint8_t> bytes;
    std::vector<access> pages;
};

} // namespace ulmaro::test
