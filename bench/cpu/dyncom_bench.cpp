// The dyncom interpreter's copy, fill and counted loops with and without their
// loop records (whole programs are timed beside qemu-arm in bench_cpu.cpp).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cpu/dyncom/dyncom_core.h"
#include "cpu/tovrik_exclusive_monitor.h"

namespace {

using namespace ulmaro;

// A flat guest memory of a few pages for the loop benchmarks; every page is
// taught to the core as soon as it is touched.
class flat_memory {
public:
    static constexpr std::uint32_t base = 0x10000;
    static constexpr std::uint32_t size = 0x100000;

    explicit flat_memory(arm::core &cpu) : bytes(size), cpu_(cpu) {
        cpu.read_8_callback = [this](arm::vaddress a, std::uint8_t *v) { return access(a, v, 1, false); };
        cpu.read_16_callback = [this](arm::vaddress a, std::uint16_t *v) { return access(a, v, 2, false); };
        cpu.read_32_callback = [this](arm::vaddress a, std::uint32_t *v) { return access(a, v, 4, false); };
        cpu.read_64_callback = [this](arm::vaddress a, std::uint64_t *v) { return access(a, v, 8, false); };
        cpu.read_code_callback = [this](arm::vaddress a, std::uint32_t *v) { return access(a, v, 4, false); };
        cpu.write_8_callback = [this](arm::vaddress a, std::uint8_t *v) { return access(a, v, 1, true); };
        cpu.write_16_callback = [this](arm::vaddress a, std::uint16_t *v) { return access(a, v, 2, true); };
        cpu.write_32_callback = [this](arm::vaddress a, std::uint32_t *v) { return access(a, v, 4, true); };
        cpu.write_64_callback = [this](arm::vaddress a, std::uint64_t *v) { return access(a, v, 8, true); };
        cpu.svc_callback = [&cpu](std::uint32_t) { cpu.stop(); };
        cpu.exception_callback = [](arm::exception_type, arm::vaddress) { return false; };
    }

    std::vector<std::uint8_t> bytes;

private:
    bool access(arm::vaddress a, void *v, std::uint32_t n, bool write) {
        if (a < base || a + n > base + size)
            return false;
        std::uint8_t *p = bytes.data() + (a - base);
        write ? std::memcpy(p, v, n) : std::memcpy(v, p, n);
        const std::uint32_t page = a & ~0xFFFu;
        cpu_.map_page(page, bytes.data() + (page - base), 7);
        return true;
    }

    arm::core &cpu_;
};

// Runs a Thumb loop at the start of memory to its closing SVC.
void thumb_loop(benchmark::State &state, std::vector<std::uint16_t> program, std::vector<std::uint32_t> regs,
                bool accelerated) {
    arm::tovrik::exclusive_monitor monitor(1);
    arm::dyncom_core cpu(&monitor, 12);
    flat_memory memory(cpu);
    cpu.cpu_state().loop_acceleration = accelerated;
    cpu.cpu_state().fused_pairs = accelerated;
    std::memcpy(memory.bytes.data(), program.data(), program.size() * 2);
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < regs.size(); i++)
            cpu.set_reg(static_cast<int>(i), regs[i]);
        cpu.set_pc(flat_memory::base);
        cpu.set_cpsr(0x30);
        cpu.run(0xFFFFFFFF);
        instructions += cpu.executed_count();
    }
    state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

constexpr std::uint32_t destination = flat_memory::base + 0x10000;
constexpr std::uint32_t source = flat_memory::base + 0x80000;

// ldrb r3, [r1]; strb r3, [r0]; adds r0, #1; adds r1, #1; subs r2, #1; bne; svc
const std::vector<std::uint16_t> byte_copy = {0x780B, 0x7003, 0x3001, 0x3101, 0x3A01, 0xD1F9, 0xDF00};
// str r4, [r0]; adds r0, #4; subs r2, #1; bne; svc
const std::vector<std::uint16_t> word_fill = {0x6004, 0x3004, 0x3A01, 0xD1FB, 0xDF00};
// ldr r3, [r1]; str r3, [r0]; adds r0, #4; adds r1, #4; adds r2, #1; cmp r2, r4; blt; svc
const std::vector<std::uint16_t> counted_copy = {0x680B, 0x6003, 0x3004, 0x3104, 0x3201, 0x42A2, 0xDBF8, 0xDF00};

void byte_copy_loop(benchmark::State &state, bool accelerated) {
    thumb_loop(state, byte_copy, {destination, source, 0x10000}, accelerated);
}
void word_fill_loop(benchmark::State &state, bool accelerated) {
    thumb_loop(state, word_fill, {destination, 0, 0x4000, 0, 0x5A5A5A5A}, accelerated);
}
void counted_copy_loop(benchmark::State &state, bool accelerated) {
    thumb_loop(state, counted_copy, {destination, source, 0, 0, 0x4000}, accelerated);
}

} // namespace

BENCHMARK_CAPTURE(byte_copy_loop, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(byte_copy_loop, loop_record, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(word_fill_loop, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(word_fill_loop, loop_record, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(counted_copy_loop, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(counted_copy_loop, loop_record, true)->Unit(benchmark::kMicrosecond);
