// The tone generator's fill as a real-time factor (seconds of audio per second of work, the
// counter "rtf") beside a plain loop that sums the same two sines in the same run: a dual tone
// of 60 seconds at 48 kHz, filled 480 samples at a time as an output stream asks for it; and the
// ringing-tone parser on a crafted tone that plays its patterns again and again.

#include "dispatch/audio/tone_generator.h"
#include "dispatch/audio/tone_parsers.h"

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

namespace ulmaro::dispatch {
namespace {

// A crafted ringing tone of 236 KB: 255 sound parts, each one pattern of 255 notes played again
// by 254 patterns of no instructions (17 bits each); unbounded, it asks for 33 M steps. Parsed
// beside one sound part of 100 such patterns (51,000 steps, within the limit) in the same run.
std::vector<std::uint8_t> replayed_tone(int parts, int patterns) {
    std::vector<bool> bits;
    const auto put = [&bits](unsigned value, int width) {
        for (int i = width - 1; i >= 0; i--) {
            bits.push_back((value >> i) & 1);
        }
    };
    const auto align = [&bits] {
        while (bits.size() % 8) {
            bits.push_back(false);
        }
    };
    put(1, 8);
    put(0x25, 7);
    align();
    for (int part = 0; part < parts; part++) {
        put(1, 8);
        put(0x1D, 7);
        put(2, 3);
        put(static_cast<unsigned>(patterns), 8);
        for (int p = 0; p < patterns; p++) {
            put(0, 3);
            put(0, 2);
            put(0, 4);
            put(p == 0 ? 255 : 0, 8);
            for (int n = 0; p == 0 && n < 255; n++) {
                put(1, 3);
                put(10, 4);
                put(2, 3);
                put(0, 2);
            }
        }
        align();
    }
    std::vector<std::uint8_t> data(bits.size() / 8);
    for (std::size_t i = 0; i < bits.size(); i++) {
        data[i / 8] = static_cast<std::uint8_t>(data[i / 8] | (bits[i] << (7 - i % 8)));
    }
    return data;
}

void ringing_tone_replayed(benchmark::State &state) {
    const std::vector<std::uint8_t> data =
        replayed_tone(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t steps = 0;
    for (auto _ : state) {
        std::vector<tone_step> out;
        parse_ringing_tone(data, out);
        steps = out.size();
    }
    state.counters["bytes"] = static_cast<double>(data.size());
    state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(ringing_tone_replayed)->Args({1, 100})->Args({255, 255})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ulmaro::dispatch
