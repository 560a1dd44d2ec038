// Guest path keys and comparisons, and the case-insensitive mapping on a large folder with the
// plain status query of the same file beside it.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/host_fs.h"
#include "common/path.h"

using namespace ulmaro::common;

namespace {

// The first four benchmarks work on paths in memory, while the last four look up one file in a
// folder that big_folder makes on first use and removes at exit. The mapping ones also share the
// directory cache, so where each calls flush_dir_cache decides what it measures: before the loop,
// inside it or not at all.
void guest_path_build_ascii(benchmark::State &state) {
    const std::u16string text = u"C:\\System\\Apps\\MyApplication\\MyApplication.EXE";
    for (auto _ : state) {
        guest_path p(text);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(guest_path_build_ascii);

void guest_path_build_non_ascii(benchmark::State &state) {
    const std::u16string text = u"C:\\Данные\\Ärger\\ΣΟΦΊΑ\\Файл.TXT";
    for (auto _ : state) {
        guest_path p(text);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(guest_path_build_non_ascii);

// The two paths differ only in letter case and slash direction, and both are built before the
// loop, so the timing covers the comparisons alone.
void guest_path_compare(benchmark::State &state) {
    const guest_path a(u"C:\\System\\Apps\\MyApplication\\MyApplication.EXE");
    const guest_path b(u"c:/system/apps/myapplication/myapplication.exe");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
        benchmark::DoNotOptimize(a < b);
    }
}
BENCHMARK(guest_path_compare);

void guest_path_hash(benchmark::State &state) {
    const guest_path a(u"C:\\System\\Apps\\MyApplication\\MyApplication.EXE");
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::hash<guest_path>{}(a));
    }
}
BENCHMARK(guest_path_hash);

// A folder of 10,000 files, made once for the whole run.
const std::string &big_folder() {
    // Never destroyed, so the removal at exit can still read it.
    static const std::string &folder = *new std::string([] {
        std::string pattern = "/tmp/ulmaro_bench_map_XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real folder name from here on.
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        for (int i = 0; i < 10000; i++) {
            const std::string name = pattern + "/File" + std::to_string(i) + ".DAT";
            std::FILE *f = std::fopen(name.c_str(), "wb");
            std::fclose(f);
        }
        return pattern;
    }());
    // A static, so the removal is registered once however many benchmarks ask for the folder.
    // atexit takes a plain function pointer, which the lambda can become because it captures
    // nothing: folder is static too.
    static const bool cleanup_registered = [] {
        return std::atexit([] { std::system(("rm -rf '" + folder + "'").c_str()); }) == 0;
    }();
    (void)cleanup_registered;
    return folder;
}

void stat_of_the_file(benchmark::State &state) {
    const std::string file = big_folder() + "/File5000.DAT";
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stat(file.c_str(), &st));
    }
}
BENCHMARK(stat_of_the_file);

// The guest's spelling differs in case, so the listing is consulted every time.
void map_cached(benchmark::State &state) {
    const host_path root(big_folder());
    const guest_path name(u"\\file5000.dat");
    flush_dir_cache();
    // One untimed lookup after the flush fills the cache, so the first timed pass already finds
    // the listing there.
    map_guest_path_to_host(root, name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(map_guest_path_to_host(root, name));
    }
}
BENCHMARK(map_cached);

void map_uncached(benchmark::State &state) {
    const host_path root(big_folder());
    const guest_path name(u"\\file5000.dat");
    for (auto _ : state) {
        // Flushed inside the timed loop, so every pass pays for the flush and for reading the
        // folder of 10,000 names again.
        flush_dir_cache();
        benchmark::DoNotOptimize(map_guest_path_to_host(root, name));
    }
}
BENCHMARK(map_uncached)->Unit(benchmark::kMillisecond);

// The name matches the file on disk letter for letter, unlike in the two benchmarks above. Nothing
// is flushed here, so the run starts with whatever listing earlier benchmarks left in the cache.
void map_exact_spelling(benchmark::State &state) {
    const host_path root(big_folder());
    const guest_path name(u"\\File5000.DAT");
    for (auto _ : state) {
        benchmark::DoNotOptimize(map_guest_path_to_host(root, name));
    }
}
BENCHMARK(map_exact_spelling);

} // namespace
