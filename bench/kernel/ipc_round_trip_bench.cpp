// A guest client's synchronous requests to a server of host code on the
// recompiler: each round trip is the guest's send, the server's answer inside
// that call and the guest's wait for the completion, with the guest code
// running in between. Beside it, in the same iteration, two host threads pass
// a byte back and forth through a pair of pipes. "speedup" is how many guest
// round trips fit in the time of one pipe round trip (the aim is 5).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "bench_clock.h"
#include "cpu/cpu_backend.h"
#include "kernel/svc/epoc_program.h"
#include "support/test_host_server.h"

namespace {

using namespace ulmaro;
using bench::clock_type;
using bench::seconds_since;

// As the guest program's own count.
constexpr std::uint32_t rounds = 20000;

// Two host threads ping-ponging a byte through two pipes; seconds for the round trips, or a
// negative value when a pipe failed.
double pipe_round_trips(std::uint32_t count) {
    int ping[2];
    int pong[2];
    if (pipe(ping) != 0) {
        return -1;
    }
    if (pipe(pong) != 0) {
        close(ping[0]);
        close(ping[1]);
        return -1;
    }
    bool ok = true;
    const auto start = clock_type::now();
    std::thread echo([&] {
        char byte = 0;
        for (std::uint32_t i = 0; i < count; i++) {
            if (read(ping[0], &byte, 1) != 1 || write(pong[1], &byte, 1) != 1) {
                return;
            }
        }
    });
    char byte = 'x';
    for (std::uint32_t i = 0; i < count && ok; i++) {
        ok = write(ping[1], &byte, 1) == 1 && read(pong[0], &byte, 1) == 1;
    }
    const double seconds = seconds_since(start);
    close(ping[1]);
    close(pong[0]);
    echo.join();
    close(ping[0]);
    close(pong[1]);
    return ok ? seconds : -1;
}

void guest_ipc_round_trip(benchmark::State &state) {
    double guest_seconds = 0;
    double pipe_seconds = 0;
    for (auto _ : state) {
        test::epoc_run run(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic));
        test::answer_thread_kill(run, 2);
        auto *echo = run.kern().create<test::test_host_server>("bench.echo");
        echo->keep_received = false;
        std::string error;
        if (!run.start("bench_ipc_round_trip.exe", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const auto start = clock_type::now();
        const bool ended = run.guest.run(10000000);
        const double seconds = seconds_since(start);
        if (!ended || run.main_exit != std::make_pair(kernel::entity_exit_type::kill, 0)) {
            state.SkipWithError("the guest client did not finish its round trips");
            return;
        }
        const double pipe = pipe_round_trips(rounds);
        if (pipe < 0) {
            state.SkipWithError("a pipe failed");
            return;
        }
        guest_seconds += seconds;
        pipe_seconds += pipe;
        state.SetIterationTime(seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["guest_ns"] = 1e9 * guest_seconds / (iterations * rounds);
    state.counters["pipe_ns"] = 1e9 * pipe_seconds / (iterations * rounds);
    state.counters["speedup"] = pipe_seconds / guest_seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rounds);
}

BENCHMARK(guest_ipc_round_trip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
