// Bridged calls of a four-argument handler, beside the same handler called
// directly: once with its arguments at hand, once with the registers read and
// r0 written by hand, as a handler that decoded its own registers would. The
// argument is the core: 1 the recompiler (dynarmic), 3 the interpreter (dyncom).

#include <memory>

#include <benchmark/benchmark.h>

#include "bridge/read_arg.h"
#include "cpu/cpu_backend.h"

namespace {

using namespace ulmaro;

struct target {
    std::uint64_t total = 0;
};

[[gnu::noinline]] std::int32_t handler(target *t, std::int32_t a, std::uint32_t b, std::int32_t c, std::uint32_t d) {
    t->total += static_cast<std::uint32_t>(a) + b + static_cast<std::uint32_t>(c) + d;
    return a;
}

struct machine {
    explicit machine(std::int64_t backend_id)
        : backend(static_cast<std::int32_t>(backend_id))
        , monitor(arm::make_exclusive_monitor(backend, 1))
        , cpu(arm::make_cpu_core(monitor.get(), backend)) {
        for (int i = 0; i < 4; i++) {
            cpu->set_reg(i, 10 + i);
        }
    }
    std::int32_t backend;
    std::unique_ptr<arm::exclusive_monitor> monitor;
    std::unique_ptr<arm::core> cpu;
    target t;
};

void BM_direct_call(benchmark::State &state) {
    machine m(state.range(0));
    std::int32_t a = 10;
    std::uint32_t b = 11;
    std::int32_t c = 12;
    std::uint32_t d = 13;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(handler(&m.t, a, b, c, d));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_direct_call)->Arg(1)->Arg(3);

void BM_direct_call_hand_marshalled(benchmark::State &state) {
    machine m(state.range(0));
    arm::core *cpu = m.cpu.get();
    benchmark::DoNotOptimize(cpu);
    for (auto _ : state) {
        const std::int32_t result = handler(&m.t, static_cast<std::int32_t>(cpu->get_reg(0)), cpu->get_reg(1),
            static_cast<std::int32_t>(cpu->get_reg(2)), cpu->get_reg(3));
        cpu->set_reg(0, static_cast<std::uint32_t>(result));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_direct_call_hand_marshalled)->Arg(1)->Arg(3);

void BM_bridged_call(benchmark::State &state) {
    machine m(state.range(0));
    const hle::bridged_call<target> call = hle::bridge(handler);
    for (auto _ : state) {
        call(&m.t, nullptr, m.cpu.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bridged_call)->Arg(1)->Arg(3);

}  // namespace
