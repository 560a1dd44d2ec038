/*
 * Serves the host's exclusive loads and stores through one Dynarmic monitor, with guest memory
 * reached through the read and write callbacks. A read marks a reservation for the core's number
 * and returns the value; the matching write reaches memory only if that reservation still stands.
 * Both paths index the monitor by core_number, which must stay below the processor_count given at
 * construction.
 */
#include "cpu/dynarmic_exclusive_monitor.h"

namespace ulmaro::arm {

namespace {

template <typename T, typename Read>
T read_and_mark(Dynarmic::ExclusiveMonitor &monitor, core *cpu, vaddress address, const Read &read) {
    // ReadAndMark runs the read under the monitor's lock and keeps the value, which the later
    // write gets as expected.
    return monitor.ReadAndMark<T>(cpu->core_number, address, [&]() {
        T value = 0;
        read(cpu, address, &value);
        return value;
    });
}

template <typename T, typename Write>
bool check_and_write(Dynarmic::ExclusiveMonitor &monitor, core *cpu, vaddress address, T value, const Write &write) {
    // Without a standing reservation the lambda is not called and the result is false; with one,
    // the callback must return more than zero.
    return monitor.DoExclusiveOperation<T>(cpu->core_number, address,
        [&](T expected) { return write(cpu, address, value, expected) > 0; });
}

}  // namespace

dynarmic_exclusive_monitor::dynarmic_exclusive_monitor(std::uint64_t processor_count)
    : monitor(processor_count) {}

std::uint8_t dynarmic_exclusive_monitor::exclusive_read_8(core *cpu, vaddress address) {
    return read_and_mark<std::uint8_t>(monitor, cpu, address, read_8_callback);
}

std::uint16_t dynarmic_exclusive_monitor::exclusive_read_16(core *cpu, vaddress address) {
    return read_and_mark<std::uint16_t>(monitor, cpu, address, read_16_callback);
}

std::uint32_t dynarmic_exclusive_monitor::exclusive_read_32(core *cpu, vaddress address) {
    return read_and_mark<std::uint32_t>(monitor, cpu, address, read_32_callback);
}

std::uint64_t dynarmic_exclusive_monitor::exclusive_read_64(core *cpu, vaddress address) {
    return read_and_mark<std::uint64_t>(monitor, cpu, address, read_64_callback);
}

void dynarmic_exclusive_monitor::clear_exclusive() {
    // Drops the reservations of every processor.
    monitor.Clear();
}

bool dynarmic_exclusive_monitor::exclusive_write_8(core *cpu, vaddress address, std::uint8_t value) {
    return check_and_write(monitor, cpu, address, value, exclusive_write_8_callback);
}

bool dynarmic_exclusive_monitor::exclusive_write_16(core *cpu, vaddress address, std::uint16_t value) {
    return check_and_write(monitor, cpu, address, value, exclusive_write_16_callback);
}

bool dynarmic_exclusive_monitor::exclusive_write_32(core *cpu, vaddress address, std::uint32_t value) {
    return check_and_write(monitor, cpu, address, value, exclusive_write_32_callback);
}

bool dynarmic_exclusive_monitor::exclusive_write_64(core *cpu, vaddress address, std::uint64_t value) {
    return check_and_write(monitor, cpu, address, value, exclusive_write_64_callback);
}

}  // namespace ulmaro::arm
