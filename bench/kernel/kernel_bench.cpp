// Guest thread switches: a ring of guest threads passes a token through
// semaphores (every hand-off blocks one thread and switches to the next),
// beside two host threads passing a turn through a mutex and a condition
// variable, in the same iteration. "ratio" is the cost of one guest switch
// over one host round trip (the target is below 0.1).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench_clock.h"
#include "cpu/dynarmic_core.h"
#include "support/guest_kernel.h"

namespace {

using namespace ulmaro;
using bench::clock_type;
using bench::seconds_since;

// Shared by both sides of the comparison: it goes into each member's ring_args and is the number
// of round trips host_round_trips makes. A ring of 4 members therefore counts as 4 * 20000 = 80000
// switches beside 20000 host round trips.
constexpr std::uint32_t rounds = 20000;

// Two host threads handing a turn back and forth; seconds for the round trips.
double host_round_trips(std::uint32_t count) {
    std::mutex lock;
    std::condition_variable changed;
    int turn = 0;
    // Run by both threads with their own number, 0 or 1. Since turn starts at 0, the passes
    // alternate 0, 1, 0, 1, and one pass of each player makes one round trip.
    const auto player = [&](int me) {
        for (std::uint32_t i = 0; i < count; i++) {
            std::unique_lock guard(lock);
            // The predicate is checked before sleeping, so a turn handed over before this thread
            // got here is not missed, and a spurious wake-up just waits again.
            changed.wait(guard, [&] { return turn == me; });
            turn = 1 - me;
            // One notification is enough, because at most one other thread can be waiting.
            changed.notify_one();
        }
    };
    const auto start = clock_type::now();
    std::thread other(player, 1);
    player(0);
    // The join must come before the clock is read, so that the other player's last pass is
    // counted, and before the locals the lambda holds by reference go away.
    other.join();
    return seconds_since(start);
}

// The ring of the kernel's guest thread test, set up once: each iteration
// makes fresh member threads in the same processes, so translated code stays.
struct ring {
    ring(std::int32_t backend, std::uint32_t members, std::uint32_t processes) : guest(backend), members(members) {
        kernel_system &kern = *guest.machine.kern;
        const std::string path = std::string(ULMARO_GUEST_DIR) + "/kernel_pingpong_arm.elf";
        for (std::uint32_t p = 0; p < processes; p++) {
            // procs, entries and data grow together, so one index p finds a process, its program's
            // entry point and its argument memory.
            procs.push_back(guest.machine.make_process("ring" + std::to_string(p)));
            std::string error;
            // The error text is dropped here; a failed load is noticed later as an entry of 0 by
            // ok().
            entries.push_back(guest.load(procs.back(), path, error));
            data.push_back(guest.machine.make_data(procs.back(), 0x1000));
        }
        for (std::uint32_t i = 0; i < members; i++) {
            // Only the first semaphore starts at 1, which is the ring's single token. The
            // semaphores are made once, so every later iteration relies on the token being back at
            // the first one when a run ends.
            auto *sema = kern.create<kernel::semaphore>(nullptr, "ring" + std::to_string(i), i == 0 ? 1 : 0,
                kernel::global_access);
            for (kernel::process *pr : procs) {
                handles.push_back(pr->get_handles().add(sema));
            }
        }
    }

    // The constructor carries on after a failed load, so this has to be asked before make_members
    // uses the entries.
    bool ok() const { return std::find(entries.begin(), entries.end(), 0u) == entries.end(); }

    void make_members() {
        const auto processes = static_cast<std::uint32_t>(procs.size());
        for (std::uint32_t i = 0; i < members; i++) {
            // Members are dealt out in turn. With two processes and an even member count, every
            // hand-off crosses into the other process, including the last one back to member 0.
            const std::uint32_t p = i % processes;
            // Slots are 16 bytes apart and indexed by the ring-wide number: with two processes,
            // member 2 sits at offset 32 of data[0] and member 3 at offset 48 of data[1].
            const std::uint32_t address = data[p] + 16 * i;
            const ring_args args{handles[i * processes], handles[((i + 1) % members) * processes], rounds, i};
            procs[p]->get_memory().write_value(address, args);
            guest.make_thread(procs[p], "member" + std::to_string(i), entries[p], address);
        }
    }

    test::guest_kernel guest;
    std::uint32_t members;
    std::vector<kernel::process *> procs;
    std::vector<std::uint32_t> entries;
    std::vector<std::uint32_t> data;
    std::vector<std::uint32_t> handles;
};

void guest_switch(benchmark::State &state, std::int32_t backend, std::uint32_t processes) {
    const auto members = static_cast<std::uint32_t>(state.range(0));
    ring r(backend, members, processes);
    if (!r.ok()) {
        state.SkipWithError("the guest program did not load");
        return;
    }
    const std::uint64_t switches = std::uint64_t{members} * rounds;
    double guest_total = 0;
    double host_total = 0;
    for (auto _ : state) {
        // Threads are created before the clock starts, so only the running of the ring is
        // measured.
        r.make_members();
        const auto start = clock_type::now();
        if (!r.guest.run()) {
            state.SkipWithError("the ring did not finish");
            return;
        }
        const double guest_seconds = seconds_since(start);
        host_total += host_round_trips(rounds);
        guest_total += guest_seconds;
        state.SetIterationTime(guest_seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    // Nanoseconds per hand-off: 4 members taking 8 ms per iteration give 0.008 / 80000 * 1e9 =
    // 100.
    const double switch_ns = guest_total / iterations / static_cast<double>(switches) * 1e9;
    const double round_trip_ns = host_total / iterations / rounds * 1e9;
    state.counters["switch_ns"] = switch_ns;
    state.counters["host_round_trip_ns"] = round_trip_ns;
    state.counters["ratio"] = switch_ns / round_trip_ns;
    state.SetItemsProcessed(static_cast<std::int64_t>(switches) * state.iterations());
    // The cast gives null for a core of another type, and the counter is then left out.
    if (auto *recompiler = dynamic_cast<arm::dynarmic_core *>(r.guest.machine.cpu.get())) {
        state.counters["jits"] = static_cast<double>(recompiler->address_space_count());
    }
}

constexpr auto dynarmic = static_cast<std::int32_t>(arm::cpu_backend::dynarmic);
constexpr auto dyncom = static_cast<std::int32_t>(arm::cpu_backend::dyncom);
constexpr auto soravel = static_cast<std::int32_t>(arm::cpu_backend::soravel);

// The first name only labels the benchmark; the second is the constant passed as the backend,
// followed by the process count. Each Arg is a ring size.
BENCHMARK_CAPTURE(guest_switch, dynarmic, dynarmic, 1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guest_switch, dynarmic_two_processes, dynarmic, 2)->Arg(2)->Arg(8)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guest_switch, dyncom, dyncom, 1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guest_switch, dyncom_two_processes, dyncom, 2)->Arg(2)->Arg(8)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guest_switch, soravel, soravel, 1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(guest_switch, soravel_two_processes, soravel, 2)->Arg(2)->Arg(8)->UseManualTime()->Iterations(5);

}  // namespace
