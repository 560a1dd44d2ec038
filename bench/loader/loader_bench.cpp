// The loaders on large inputs beside references in the same iteration: parse_e32img of an image
// with a 4 MiB deflated body beside Python's zlib.decompress of the same bytes, ROFS and ROM
// extraction of 63 MiB in 1,000 files beside cp -r of the trees they hold, and decompress_rom of
// a paged ROM of 1,024 byte-pair pages beside cp of the image. The inputs are written once into
// the build tree by make_images.py from the tests' generators.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crc.h"
#include "common/flate.h"
#include "common/stream.h"
#include "loader/e32img.h"
#include "loader/rofs.h"
#include "loader/rom_extract.h"
#include "support/command_timer.h"

namespace {

using namespace ulmaro;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Holds the generated inputs and also the temporary outputs of the extraction and decompression
// benchmarks, which remove them once their loops complete.
const fs::path inputs = fs::path(ULMARO_BINARY_DIR) / "bench_data/loader";

// The static local runs the script at most once per process, on the first call from whichever
// benchmark comes first. A failure is remembered too, so later benchmarks are skipped without
// another attempt.
bool make_inputs() {
    static const bool made = [] {
        // The single quotes keep paths with spaces as one shell word each.
        const std::string command = std::string("'") + ULMARO_PYTHON + "' '" + ULMARO_SOURCE_DIR +
            "/bench/loader/make_images.py' '" + inputs.string() + "'";
        return std::system(command.c_str()) == 0;
    }();
    return made;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites four bytes in host byte order and never grows the vector, so at + 4 must lie within
// it. memcpy lets the offset be unaligned.
void put32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

// A second-generation V-format DLL whose code section is the body, deflated.
std::vector<std::uint8_t> deflated_e32(const std::vector<std::uint8_t> &body) {
    // The body is appended straight after the header, so this length is also the offset where the
    // deflated bytes begin, and it is stored as such at 0x64.
    constexpr std::size_t header_size = 0x9C;
    std::vector<std::uint8_t> image(header_size, 0);
    put32(image, 0x00, 0x10000079);
    put32(image, 0x08, 0x10203060);
    // Computed from the start of the image, so the words at 0x00 and 0x08 must be written first;
    // the one at 0x04 keeps its zero.
    put32(image, 0x0C, common::uid_checksum(image.data()));
    put32(image, 0x10, loader::e32_signature);
    put32(image, 0x1C, loader::e32_compression_deflate);
    // The format goes in the top byte of the word, hence the shift by 24.
    put32(image, 0x2C, loader::e32_format_v << 24);
    // This size, like those at 0x60 and 0x7C, is that of the body before compression. No field
    // filled in here holds the deflated length.
    put32(image, 0x30, static_cast<std::uint32_t>(body.size()));
    put32(image, 0x4C, 0x8000);
    put32(image, 0x60, static_cast<std::uint32_t>(body.size()));
    put32(image, 0x64, header_size);
    put32(image, 0x7C, static_cast<std::uint32_t>(body.size()));
    const std::vector<std::uint8_t> stored = flate::deflate(body.data(), body.size());
    image.insert(image.end(), stored.begin(), stored.end());
    return image;
}

// Python's own measure of one zlib.decompress of the body compressed at the default level,
// the best of five; negative when Python cannot be run.
double python_zlib_seconds(const fs::path &body) {
    // The script sits inside single quotes for the shell, so its own strings use double quotes. It
    // times only zlib.decompress, which keeps interpreter start-up, file reading and compression
    // out of the figure.
    const std::string command = std::string("'") + ULMARO_PYTHON +
        "' -c 'import sys, time, zlib\n"
        "data = zlib.compress(open(sys.argv[1], \"rb\").read())\n"
        "best = None\n"
        "for _ in range(5):\n"
        "    start = time.perf_counter(); zlib.decompress(data); spent = time.perf_counter() - start\n"
        "    best = spent if best is None else min(best, spent)\n"
        "print(best)' '" + body.string() + "'";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) {
        seconds = -1;
    }
    // pclose waits for the child and returns its status, so a number printed by a run that then
    // failed is also turned into -1.
    return pclose(pipe) == 0 ? seconds : -1;
}

void e32_deflate_4mib(benchmark::State &state) {
    if (!make_inputs()) {
        state.SkipWithError("the inputs cannot be made");
        return;
    }
    // Built once before the loop, so neither reading the body nor deflating it is timed.
    const std::vector<std::uint8_t> image = deflated_e32(file_bytes(inputs / "e32_body.bin"));
    double ours = 0;
    double python = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        common::ro_buf_stream stream(image.data(), image.size());
        const auto parsed = loader::parse_e32img(&stream, true);
        const double spent = std::chrono::duration<double>(clock_type::now() - start).count();
        // Runs after our time has been taken, so the child process does not count towards it.
        const double reference = python_zlib_seconds(inputs / "e32_body.bin");
        if (!parsed || reference < 0) {
            state.SkipWithError("the image or the reference failed");
            return;
        }
        ours += spent;
        python += reference;
        state.SetIterationTime(spent);
    }
    state.counters["python_zlib_s"] = python / static_cast<double>(state.iterations());
    // Both are totals over the same iterations, so 0.2 s of parsing beside 0.25 s in Python gives
    // 0.8; below 1 means the parser was faster.
    state.counters["ratio"] = ours / python;
}

// One extraction into a fresh folder beside cp -r of the tree the image holds.
template <typename Extract>
void extraction_beside_cp(benchmark::State &state, const char *image_name, const char *tree_name, Extract extract) {
    if (!make_inputs()) {
        state.SkipWithError("the inputs cannot be made");
        return;
    }
    const fs::path out = inputs / "out";
    double ours = 0;
    double cp = 0;
    for (auto _ : state) {
        // Both outputs must be gone before each pass: cp -r into an existing folder would copy the
        // tree inside it instead of creating it.
        fs::remove_all(out);
        const auto start = clock_type::now();
        common::ro_std_file_stream stream(common::host_path((inputs / image_name).string()));
        // This has to run before cp. The folder "out" was just removed and cp does not create a
        // missing parent, so the reference depends on the extraction having made it.
        const bool extracted = extract(stream, (out / "ours").string());
        const double spent = std::chrono::duration<double>(clock_type::now() - start).count();
        const double reference =
            bench::command_seconds({"/bin/cp", "-r", (inputs / tree_name).string(), (out / "cp").string()});
        if (!extracted || reference < 0) {
            state.SkipWithError("the extraction or the reference failed");
            return;
        }
        ours += spent;
        cp += reference;
        state.SetIterationTime(spent);
    }
    fs::remove_all(out);
    state.counters["cp_s"] = cp / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / cp;
}

void rofs_extract_63mib(benchmark::State &state) {
    // The lambda fits the loader's call to the stream-and-folder form that extraction_beside_cp
    // expects.
    extraction_beside_cp(state, "rofs.img", "rofs.tree", [](common::ro_stream &in, const std::string &to) {
        return loader::extract_rofs(in, to, {}, {});
    });
}

void rom_extract_63mib(benchmark::State &state) {
    extraction_beside_cp(state, "rom.img", "rom.tree", [](common::ro_stream &in, const std::string &to) {
        return loader::extract_rom_files(in, to, {}, {});
    });
}

void decompress_paged_rom(benchmark::State &state) {
    if (!make_inputs()) {
        state.SkipWithError("the inputs cannot be made");
        return;
    }
    const fs::path image = inputs / "paged.rom";
    const fs::path plain = inputs / "plain.rom";
    const fs::path copy = inputs / "copy.rom";
    double ours = 0;
    double cp = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        std::int32_t result = 0;
        {
            // The inner scope destroys both streams before the clock is read, so the cost of
            // closing the output is part of the measured time.
            common::ro_std_file_stream in(common::host_path(image.string()));
            common::wo_std_file_stream out(common::host_path(plain.string()));
            result = loader::decompress_rom(in, out);
        }
        const double spent = std::chrono::duration<double>(clock_type::now() - start).count();
        const double reference = bench::command_seconds({"/bin/cp", image.string(), copy.string()});
        // Here 1 is the one result taken as success; any other value skips the benchmark.
        if (result != 1 || reference < 0) {
            state.SkipWithError("the decompression or the reference failed");
            return;
        }
        ours += spent;
        cp += reference;
        state.SetIterationTime(spent);
    }
    fs::remove(plain);
    fs::remove(copy);
    state.counters["cp_s"] = cp / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / cp;
}

} // namespace

// Manual time makes the library report what SetIterationTime was given, which leaves the reference
// runs inside the loop out of the result. Ten iterations here mean fifty timed decompressions in
// Python, five for each.
BENCHMARK(e32_deflate_4mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(rofs_extract_63mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(rom_extract_63mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(decompress_paged_rom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
