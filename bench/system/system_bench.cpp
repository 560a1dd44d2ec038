// The emulation slice's own cost: the kernel tests' ring of guest threads run through
// system::loop, beside the same ring on a bare kernel run by the plain slice (run the current
// thread's time slice, charge it, reschedule), in the same iteration. Every hand-off ends a
// slice, so slices are a few dozen instructions long and what the system adds shows in full.
// "ratio" is the system's time per slice over the bare one's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/state.h"
#include "support/guest_ring.h"
#include "system/system.h"

namespace {

using namespace ulmaro;
using clock_type = std::chrono::steady_clock;

constexpr std::uint32_t members = 4;
constexpr std::uint32_t rounds = 5000;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool all_ended(const std::vector<kernel::thread *> &threads) {
    for (kernel::thread *thr : threads) {
        if (thr->get_exit_type() == kernel::entity_exit_type::pending) {
            return false;
        }
    }
    return true;
}

void release(const std::vector<kernel::thread *> &threads) {
    for (kernel::thread *thr : threads) {
        thr->release_ref();
    }
}

void slice(benchmark::State &state, std::int32_t backend) {
    config::state conf;
    conf.cpu_load_save = false;
    conf.data_storage = common::host_path((std::filesystem::temp_directory_path() / "ulmaro_bench_system").string());
    test::test_calls *calls = nullptr;
    system_create_params params;
    params.conf = &conf;
    params.components.lib_manager = test::make_test_calls_factory(calls);
    ulmaro::system sys(params);
    sys.set_cpu_backend(backend);
    sys.startup();
    sys.set_symbian_version_use(epoc94);
    test::guest_kernel bare(backend);
    // Its clock runs as the system's does: a switch reads it.
    bare.machine.timing.reset();

    const std::string program = test::guest_ring_program("arm");
    double system_total = 0;
    double bare_total = 0;
    std::uint64_t system_slices = 0;
    std::uint64_t bare_slices = 0;
    for (auto _ : state) {
        std::string error;
        const auto ring = test::make_guest_ring(*sys.get_kernel_system(), program, members, 1, rounds, error);
        const auto bare_ring = test::make_guest_ring(*bare.machine.kern, program, members, 1, rounds, error);
        if (ring.empty() || bare_ring.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The first slice finds no current thread and picks one.
        auto start = clock_type::now();
        do {
            sys.loop();
            system_slices++;
        } while (sys.get_kernel_system()->current_thread());
        const double system_seconds = seconds_since(start);
        if (!all_ended(ring)) {
            state.SkipWithError("the ring did not finish");
            return;
        }

        kernel_system &kern = *bare.machine.kern;
        start = clock_type::now();
        kern.reschedule();
        while (kernel::thread *current = kern.current_thread()) {
            const std::uint32_t remaining = current->get_time_slice();
            bare.machine.cpu->run(remaining ? remaining : current->get_time_slice_length());
            current->charge_ticks(bare.machine.cpu->executed_count());
            kern.reschedule();
            bare_slices++;
        }
        const double bare_seconds = seconds_since(start);
        release(ring);
        release(bare_ring);
        system_total += system_seconds;
        bare_total += bare_seconds;
        state.SetIterationTime(system_seconds);
    }
    const double system_ns = system_total / static_cast<double>(system_slices) * 1e9;
    const double bare_ns = bare_total / static_cast<double>(bare_slices) * 1e9;
    state.counters["system_slice_ns"] = system_ns;
    state.counters["bare_slice_ns"] = bare_ns;
    state.counters["ratio"] = system_ns / bare_ns;
}

BENCHMARK_CAPTURE(slice, dynarmic, static_cast<std::int32_t>(arm::cpu_backend::dynarmic))->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(slice, dyncom, static_cast<std::int32_t>(arm::cpu_backend::dyncom))->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(slice, soravel, static_cast<std::int32_t>(arm::cpu_backend::soravel))->UseManualTime()->Iterations(5);

}  // namespace
