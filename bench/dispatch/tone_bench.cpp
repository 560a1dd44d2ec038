// The tone generator's fill as a real-time factor (seconds of audio per second of work, the
// counter "rtf") beside a plain loop that sums the same two sines in the same run: a dual tone
// of 60 seconds at 48 kHz, filled 480 samples at a time as an output stream asks for it.

#include "dispatch/audio/tone_generator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace ulmaro::dispatch {
namespace {

constexpr std::uint32_t rate = 48000;
constexpr double seconds = 60;
constexpr std::size_t request = 480;

void report(benchmark::State &state, double work) {
    state.counters["rtf"] = work > 0 ? seconds * static_cast<double>(state.iterations()) / work : 0;
}

void tone_fill(benchmark::State &state) {
    std::vector<std::int16_t> out(request);
    double work = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tone_generator gen({tone_step{0, 697, 1209, static_cast<std::uint64_t>(seconds * 1e6), 0}}, rate, 0, 0);
        while (gen.fill(out.data(), request) == request) {
            benchmark::DoNotOptimize(out.data());
        }
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, work);
}
BENCHMARK(tone_fill)->Unit(benchmark::kMillisecond)->Iterations(3);

// The least a dual tone costs: two sines a sample, nothing else.
void plain_two_sines(benchmark::State &state) {
    std::vector<std::int16_t> out(request);
    double work = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double a = 2.0 * std::numbers::pi * 697 / rate;
        const double b = 2.0 * std::numbers::pi * 1209 / rate;
        const auto total = static_cast<std::size_t>(seconds * rate);
        for (std::size_t at = 0; at < total; at += request) {
            for (std::size_t i = 0; i < request; i++) {
                const double n = static_cast<double>(at + i);
                out[i] = static_cast<std::int16_t>((std::sin(a * n) + std::sin(b * n)) * 8192.0);
            }
            benchmark::DoNotOptimize(out.data());
        }
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, work);
}
BENCHMARK(plain_two_sines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ulmaro::dispatch
