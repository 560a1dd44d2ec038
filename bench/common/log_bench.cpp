// The cost of a log statement whose class is filtered out, of one that passes to a sink that
// drops everything, and of spdlog's own level-checked call that is filtered out, side by side.

#include "common/log.h"

#include <benchmark/benchmark.h>

#include <spdlog/sinks/null_sink.h>

using namespace ulmaro;

namespace {

void install_null_logger(std::int32_t class_level) {
    log::shared_logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    log::shared_logger->set_level(spdlog::level::trace);
    log::active_filter = std::make_unique<log::level_filter>();
    log::active_filter->set_all(class_level);
}

void suppressed_statement(benchmark::State &state) {
    install_null_logger(log::level_warn);
    int value = 0;
    for (auto _ : state) {
        LOG_INFO(kernel, "value {} of {}", value++, "bench");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(suppressed_statement);

void spdlog_level_checked(benchmark::State &state) {
    install_null_logger(log::level_trace);
    log::shared_logger->set_level(spdlog::level::warn);
    int value = 0;
    for (auto _ : state) {
        log::shared_logger->info("value {} of {}", value++, "bench");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(spdlog_level_checked);

void passing_statement(benchmark::State &state) {
    install_null_logger(log::level_trace);
    int value = 0;
    for (auto _ : state) {
        LOG_INFO(kernel, "value {} of {}", value++, "bench");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(passing_statement);

} // namespace
