/*
 * Pairs each core's exclusive read with its later exclusive write. A read records the address and
 * the value it saw for that core; a write reaches memory only if that core's record still names
 * the same address. Both run their memory callback while holding the one spin lock, so no other
 * read, write or clear made through this object can fall between the record and the access.
 */
#include "cpu/tovrik_exclusive_monitor.h"

#include <cstring>

namespace ulmaro::arm::tovrik {

exclusive_monitor::exclusive_monitor(std::uint64_t processor_count)
    : reserved_addresses(processor_count, no_reservation), reserved_values(processor_count) {
    for (auto &slot : reserved_values) {
        slot.fill(0);
    }
}

void exclusive_monitor::lock_monitor() {
    // Spins until the value swapped out was 0, meaning this caller took the lock. The lock is not
    // recursive: a memory callback that called back into this object would spin forever.
    while (lock.exchange(1, std::memory_order_acquire) != 0) {
    }
}

void exclusive_monitor::unlock_monitor() {
    lock.store(0, std::memory_order_release);
}

template <typename T, typename Read>
T exclusive_monitor::read_and_mark(core *cpu, vaddress address, const Read &read) {
    lock_monitor();
    reserved_addresses[cpu->core_number] = address;
    T value = 0;
    // An unmapped address reads as 0 and stays reserved; the core reports the
    // fault through its own memory path.
    read(cpu, address, &value);
    std::memcpy(reserved_values[cpu->core_number].data(), &value, sizeof(T));
    unlock_monitor();
    return value;
}

// A false return has two causes: no matching reservation, where the callback never runs, or a
// callback result of zero or below. In both cases the guest needs a new exclusive read before a
// write can succeed.
template <typename T, typename Write>
bool exclusive_monitor::check_and_write(core *cpu, vaddress address, T value, const Write &write) {
    lock_monitor();
    if (reserved_addresses[cpu->core_number] != address) {
        unlock_monitor();
        return false;
    }
    // Every core's reservation on this address goes, the writer's own included. If cores 0 and 1
    // both reserved 0x1000 and core 0 writes, core 1's write then returns false.
    for (auto &reserved : reserved_addresses) {
        if (reserved == address) {
            reserved = no_reservation;
        }
    }
    T expected;
    std::memcpy(&expected, reserved_values[cpu->core_number].data(), sizeof(T));
    const int result = write(cpu, address, value, expected);
    unlock_monitor();
    return result > 0;
}

std::uint8_t exclusive_monitor::exclusive_read_8(core *cpu, vaddress address) {
    return read_and_mark<std::uint8_t>(cpu, address, read_8_callback);
}

std::uint16_t exclusive_monitor::exclusive_read_16(core *cpu, vaddress address) {
    return read_and_mark<std::uint16_t>(cpu, address, read_16_callback);
}

std::uint32_t exclusive_monitor::exclusive_read_32(core *cpu, vaddress address) {
    return read_and_mark<std::uint32_t>(cpu, address, read_32_callback);
}

std::uint64_t exclusive_monitor::exclusive_read_64(core *cpu, vaddress address) {
    return read_and_mark<std::uint64_t>(cpu, address, read_64_callback);
}

void exclusive_monitor::clear_exclusive() {
    lock_monitor();
    for (auto &reserved : reserved_addresses) {
        reserved = no_reservation;
    }
    unlock_monitor();
}

// The type of value selects T here, while the reads have to name it.
bool exclusive_monitor::exclusive_write_8(core *cpu, vaddress address, std::uint8_t value) {
    return check_and_write(cpu, address, value, exclusive_write_8_callback);
}

bool exclusive_monitor::exclusive_write_16(core *cpu, vaddress address, std::uint16_t value) {
    return check_and_write(cpu, address, value, exclusive_write_16_callback);
}

bool exclusive_monitor::exclusive_write_32(core *cpu, vaddress address, std::uint32_t value) {
    return check_and_write(cpu, address, value, exclusive_write_32_callback);
}

bool exclusive_monitor::exclusive_write_64(core *cpu, vaddress address, std::uint64_t value) {
    return check_and_write(cpu, address, value, exclusive_write_64_callback);
}

void exclusive_monitor::clear_processor(std::size_t processor) {
    lock_monitor();
    reserved_addresses[processor] = no_reservation;
    unlock_monitor();
}

}  // namespace ulmaro::arm::tovrik
