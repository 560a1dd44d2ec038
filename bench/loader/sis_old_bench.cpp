// Older-format SIS packages whose file records all name one shared text, beside a package of
// the same records with texts of their own and about the same size, in one run: the shared
// text must not make parsing cost more than the file's own bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loader/sis_fields.h"
#include "loader/sis_old.h"

namespace {

using namespace ulmaro;
namespace fs = std::filesystem;

void put(std::vector<std::uint8_t> &out, std::uint32_t value) {
    std::uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    out.insert(out.end(), raw, raw + 4);
}

void put16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A first-generation package of `records` file records naming, as source and destination,
// one text of `text` bytes (shared) or a text of `text / records` bytes each.
std::vector<std::uint8_t> package(std::uint32_t records, std::uint32_t text, bool shared) {
    constexpr std::uint32_t records_at = 78;
    const std::uint32_t texts_at = records_at + 36 * records;
    const std::uint32_t each = shared ? text : text / records;
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v : {0x10000419u, loader::sis_old_uid2_gen1, 0x20000100u, 0u}) {
        put(out, v);
    }
    for (const std::uint32_t v : {0u, 1u, records, 0u, 0u, 0u, 0u, 0u}) {
        put16(out, static_cast<std::uint16_t>(v));
    }
    put(out, 0);
    for (const std::uint32_t v : {std::uint32_t{loader::sis_old_option_stored}, 0u, 1u, 0u}) {
        put16(out, static_cast<std::uint16_t>(v));
    }
    for (const std::uint32_t v : {0u, 68u, records_at, 0u, 0u, 70u}) {
        put(out, v);
    }
    put16(out, 1);
    put(out, 0);
    put(out, 0);
    for (std::uint32_t i = 0; i < records; i++) {
        const std::uint32_t at = texts_at + (shared ? 0 : i * each);
        for (const std::uint32_t v : {0u, 0u, 0u, each, at, each, at, 0u, 0u}) {
            put(out, v);
        }
    }
    out.resize(out.size() + (shared ? text : each * records), 'a');
    return out;
}

void parse(benchmark::State &state, bool shared) {
    const std::vector<std::uint8_t> bytes =
        package(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)), shared);
    const fs::path path = fs::temp_directory_path() / (shared ? "bench_sis_old_shared.sis" : "bench_sis_old_own.sis");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
    bool parsed = false;
    for (auto _ : state) {
        parsed = loader::parse_sis_old(path.string()).has_value();
    }
    fs::remove(path);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    state.counters["parsed"] = parsed;
}

void BM_sis_old_records_sharing_a_text(benchmark::State &state) {
    parse(state, true);
}
BENCHMARK(BM_sis_old_records_sharing_a_text)->Args({1000, 100000})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_sis_old_records_with_texts_of_their_own_reference(benchmark::State &state) {
    parse(state, false);
}
BENCHMARK(BM_sis_old_records_with_texts_of_their_own_reference)->Args({1000, 100000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
