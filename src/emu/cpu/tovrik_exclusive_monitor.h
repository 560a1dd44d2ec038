/*
 * Gives each access width a thin override over two shared private templates, which take the value
 * type and the memory callback as parameters. Reads set the calling core's reservation, writes use
 * it up, and the clear methods drop it without touching memory.
 */
#pragma once

// The generic exclusive monitor used by the interpreter backends: one reserved
// address and one saved value per processor behind a spin lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm::tovrik {

class exclusive_monitor final : public arm::exclusive_monitor {
public:
    // Fills a slot that holds no reservation, from construction on.
    static constexpr vaddress no_reservation = 0xDEADDEAD;

    explicit exclusive_monitor(std::uint64_t processor_count);

    std::uint8_t exclusive_read_8(core *cpu, vaddress address) override;
    std::uint16_t exclusive_read_16(core *cpu, vaddress address) override;
    std::uint32_t exclusive_read_32(core *cpu, vaddress address) override;
    std::uint64_t exclusive_read_64(core *cpu, vaddress address) override;
    void clear_exclusive() override;
    bool exclusive_write_8(core *cpu, vaddress address, std::uint8_t value) override;
    bool exclusive_write_16(core *cpu, vaddress address, std::uint16_t value) override;
    bool exclusive_write_32(core *cpu, vaddress address, std::uint32_t value) override;
    bool exclusive_write_64(core *cpu, vaddress address, std::uint64_t value) override;

    std::size_t processor_count() const { return reserved_addresses.size(); }
    // Drops one core's reservation and leaves the others; processor must be below
    // processor_count().
    void clear_processor(std::size_t processor);

private:
    void lock_monitor();
    void unlock_monitor();

    template <typename T, typename Read>
    T read_and_mark(core *cpu, vaddress address, const Read &read);
    template <typename T, typename Write>
    bool check_and_write(core *cpu, vaddress address, T value, const Write &write);

    std::atomic<std::uint8_t> lock{0};
    // Indexed by core_number, in step with reserved_values; both are sized once, by the
    // constructor.
    std::vector<vaddress> reserved_addresses;
    std::vector<std::array<std::uint8_t, 16>> reserved_values;
};

}  // namespace ulmaro::arm::tovrik
