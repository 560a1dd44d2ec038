#pragma once

// Page-granular guest memory for tests: guest pages map onto host blocks the test chooses.

#include "loader/guest_memory.h"

#include <cstdint>
#include <map>

namespace ulmaro::test {

class fake_guest_memory : public loader::guest_memory {
public:
    void map(std::uint32_t guest, std::uint8_t *host, std::uint32_t size) {
        for (std::uint32_t off = 0; off < size; off += 0x1000) {
            pages_[guest + off] = host + off;
        }
    }
    std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t) override {
        auto found = pages_.find(address & ~0xFFFu);
        return found == pages_.end() ? nullptr : found->second + (address & 0xFFF);
    }

private:
    std::map<std::uint32_t, std::uint8_t *> pages_;
};

} // namespace ulmaro::test
