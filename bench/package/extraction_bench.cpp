// Extracting a package file's data, beside a bare zlib inflate loop over the same bytes: 200 MB
// of compressible data (words of a small vocabulary) and 200 MB of incompressible data (random
// bytes), each one zlib stream in a package file, inflated into a host file. The reference reads
// the same 8 KiB chunks, inflates them into a 2 MiB buffer and writes it out, with nothing else
// around it. The inputs are written as streams, so the process never holds them whole; the
// extraction benchmarks report the resident size before they start and its peak while they
// run. Rates are of wall time: both sides write their output to disk.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "common/stream.h"
#include "loader/sis_fields.h"
#include "package/sis_script_interpreter.h"
#include "support/package_drives.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t data_size = 200'000'000;

struct packed_file {
    fs::path path;
    std::uint64_t compressed = 0;
};

// Writes data_size bytes from the generator as one zlib stream.
template <typename Generate>
packed_file pack(const fs::path &path, int level, Generate generate) {
    packed_file out{path};
    std::FILE *file = std::fopen(path.c_str(), "wb");
    z_stream z{};
    deflateInit(&z, level);
    std::vector<std::uint8_t> in(1 << 20);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t done = 0; done < data_size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), data_size - done));
        generate(in.data(), n);
        done += n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        const int flush = done == data_size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            const std::size_t produced = buffer.size() - z.avail_out;
            std::fwrite(buffer.data(), 1, produced, file);
            out.compressed += produced;
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    }
    deflateEnd(&z);
    std::fclose(file);
    return out;
}

struct inputs {
    fs::path folder;
    packed_file text;
    packed_file noise;

    inputs()
        : folder(fs::path(ULMARO_BINARY_DIR) / "test-scratch" / ("bench_extraction-" + std::to_string(::getpid()))) {
        fs::create_directories(folder);
        static const char *const words[] = {"package ", "install ", "drive ", "registry ", "controller ", "file ",
            "data ", "unit ", "symbian ", "phone ", "\n", "emulator ", "0123 ", "4567 ", "89ab ", "cdef "};
        std::uint32_t state = 0x12345678;
        const auto next = [&] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        text = pack(folder / "text.z", 6, [&](std::uint8_t *out, std::size_t n) {
            for (std::size_t i = 0; i < n;) {
                const char *word = words[next() & 15];
                for (std::size_t k = 0; word[k] && i < n; k++) {
                    out[i++] = static_cast<std::uint8_t>(word[k]);
                }
            }
        });
        noise = pack(folder / "noise.z", 1, [&](std::uint8_t *out, std::size_t n) {
            for (std::size_t i = 0; i < n; i++) {
                out[i] = static_cast<std::uint8_t>(next() >> 7);
            }
        });
    }
    ~inputs() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

inputs &generated() {
    static inputs made;
    return made;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double status_mib(const char *key) {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    while (status && std::fgets(line, sizeof(line), status)) {
        if (std::strncmp(line, key, std::strlen(key)) == 0 && line[std::strlen(key)] == ':') {
            kib = std::strtod(line + std::strlen(key) + 1, nullptr);
        }
    }
    if (status) {
        std::fclose(status);
    }
    return kib / 1024.0;
}

// Starts the peak resident size afresh from the current one.
void reset_peak_rss() {
    if (std::FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The package's data as the reader leaves it: one unit holding the one file.
loader::sis_data data_of(const packed_file &file) {
    auto file_data = std::make_shared<loader::sis_file_data>();
    file_data->raw_data.len = file.compressed + 12;
    file_data->raw_data.algorithm = 1;
    file_data->raw_data.uncompressed_size = data_size;
    file_data->raw_data.offset = 0;
    auto unit = std::make_shared<loader::sis_data_unit>();
    unit->data_unit.fields.push_back(file_data);
    loader::sis_data data;
    data.data_units.fields.push_back(unit);
    return data;
}

void extract(benchmark::State &state, const packed_file &file, const char *name) {
    test::package_drives drives(std::string("bench_extract_") + name);
    loader::sis_controller controller;
    loader::sis_data data = data_of(file);
    const std::string out = (drives.root / "e" / "out.bin").string();
    reset_peak_rss();
    const double before = status_mib("VmRSS");
    for (auto _ : state) {
        common::ro_std_file_stream stream(common::host_path(file.path.string()));
        manager::sis_script_interpreter interpreter(&stream, &drives.io, &drives.packages, &controller, &data, drive_e);
        if (!interpreter.extract_file(out, 0, 0)) {
            state.SkipWithError("the extraction failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = status_mib("VmHWM");
}

// A bare inflate loop over the same chunks into the same buffer size, written out.
void inflate_loop(benchmark::State &state, const packed_file &file) {
    const fs::path out = generated().folder / "reference.bin";
    std::vector<std::uint8_t> input(0x2000);
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[0x200000]);
    for (auto _ : state) {
        std::FILE *in = std::fopen(file.path.c_str(), "rb");
        std::FILE *sink = std::fopen(out.c_str(), "wb");
        z_stream z{};
        inflateInit(&z);
        std::uint64_t produced = 0;
        for (std::size_t n; (n = std::fread(input.data(), 1, input.size(), in)) > 0;) {
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = output.get();
                z.avail_out = 0x200000;
                inflate(&z, Z_NO_FLUSH);
                const std::size_t made = 0x200000 - z.avail_out;
                std::fwrite(output.get(), 1, made, sink);
                produced += made;
            } while (z.avail_out == 0);
        }
        inflateEnd(&z);
        std::fclose(sink);
        std::fclose(in);
        if (produced != data_size) {
            state.SkipWithError("the reference inflated another size");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
}

void extract_compressible(benchmark::State &state) {
    extract(state, generated().text, "text");
}
void reference_compressible(benchmark::State &state) {
    inflate_loop(state, generated().text);
}
void extract_incompressible(benchmark::State &state) {
    extract(state, generated().noise, "noise");
}
void reference_incompressible(benchmark::State &state) {
    inflate_loop(state, generated().noise);
}

} // namespace

BENCHMARK(reference_compressible)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(extract_compressible)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(reference_incompressible)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(extract_incompressible)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
