// Pointer arguments of bridged calls: the locked increment (0x8D) and a 64-bit value read through
// guest spans, which resolve the range they use at the call, beside the same calls with the
// pointer resolved up front to a host pointer for the size of its pointee, as the bridge did
// before spans.

#include <benchmark/benchmark.h>

#include "bridge/read_arg.h"
#include "kernel/chunk.h"
#include "kernel/svc/request_calls.h"
#include "support/kernel_machine.h"

namespace {

using namespace ulmaro;

struct pointer_machine {
    pointer_machine() {
        pr = machine.make_process("bench");
        thr = machine.make_thread(pr, "main");
        machine.start(thr);
        data = machine.make_data(pr, 0x1000);
        machine.cpu->set_reg(0, data + 0x10);
    }
    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0;
};

std::int32_t host_pointer_increment(kernel_system *kern, ptr<std::int32_t> word) {
    kernel::process *pr = kern->current_process();
    auto *host = word.address % 4 == 0 ? reinterpret_cast<std::int32_t *>(pr->resolve_range(word.address, 4, true))
                                       : nullptr;
    if (!host) {
        return 0;
    }
    const std::int32_t before = *host;
    *host = before + 1;
    return before;
}

std::uint32_t span_read(kernel_system *, guest_span<std::uint64_t> value) {
    return static_cast<std::uint32_t>(value.read().value_or(0));
}

std::uint32_t host_pointer_read(kernel_system *kern, ptr<std::uint64_t> value) {
    kernel::process *pr = kern->current_process();
    const auto *host = value.address % 8 == 0
                           ? reinterpret_cast<const std::uint64_t *>(pr->translate_address(value.address, 8))
                           : nullptr;
    return host ? static_cast<std::uint32_t>(*host) : 0;
}

template <typename R, typename... Args>
void run_bridged(benchmark::State &state, R (*handler)(kernel_system *, Args...)) {
    pointer_machine m;
    const hle::bridged_call<kernel_system> call = hle::bridge(handler);
    for (auto _ : state) {
        call(m.machine.kern.get(), m.pr, m.machine.cpu.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_locked_inc_guest_span(benchmark::State &state) {
    run_bridged(state, epoc::locked_inc_32);
}
BENCHMARK(BM_locked_inc_guest_span);

void BM_locked_inc_host_pointer_reference(benchmark::State &state) {
    run_bridged(state, host_pointer_increment);
}
BENCHMARK(BM_locked_inc_host_pointer_reference);

void BM_read_u64_guest_span(benchmark::State &state) {
    run_bridged(state, span_read);
}
BENCHMARK(BM_read_u64_guest_span);

void BM_read_u64_host_pointer_reference(benchmark::State &state) {
    run_bridged(state, host_pointer_read);
}
BENCHMARK(BM_read_u64_host_pointer_reference);

}  // namespace
