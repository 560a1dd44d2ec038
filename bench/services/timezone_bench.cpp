// The host zone's rules over 1900 to 2100, scanned from the host clock, beside zdump listing the
// transitions of the same zone over the same years, in one run.

#include <stdlib.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include "services/timezone/tzdb.h"
#include "support/command_timer.h"

using namespace ulmaro;

namespace {

constexpr const char *bench_zone = "Europe/Berlin";

void bm_build_host_time_zone_rules(benchmark::State &state) {
    setenv("TZ", bench_zone, 1);
    tzset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(service::build_host_time_zone_rules(1900, 2100));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_build_host_time_zone_rules)->UseRealTime();

void bm_zdump_of_the_same_zone(benchmark::State &state) {
    for (auto _ : state) {
        if (bench::command_seconds({"/usr/bin/zdump", "-v", "-c", "1900,2101", bench_zone}) < 0) {
            state.SkipWithError("zdump failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_zdump_of_the_same_zone)->UseRealTime();

} // namespace
