// Guest image decoding (the host core beneath 0xb1, RGBA layout) of a 640 x 480 JPEG and PNG,
// beside PIL decoding the same files in the same run: the Python reference times its own decode
// loop, so the interpreter's start is not counted. Beside them, the costliest images a decode
// still takes: a 2896 x 2896 PNG of 16-bit RGBA, interlaced, every row behind the Paeth filter;
// 4096 x 4096 JPEGs of scans that decode every coefficient through the reader's slow path for
// 16-bit codes, at the coefficient budget: a baseline one of three full components and a second
// scan of one, a progressive grey one of a DC scan and four of every AC coefficient; and a 4096 x 4096 GIF of 4,095-long strings up to its frame's pixels.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/costly_images.h"
#include "dispatch/image/image_calls.h"
#include "support/command_output.h"

namespace {

const std::string &image_dir() {
    static const std::string dir = [] {
        const std::string path = std::string(ULMARO_BINARY_DIR) + "/bench/image_decode/";
        ulmaro::test::command_output("/usr/bin/python3 " + std::string(ULMARO_SOURCE_DIR) +
            "/tests/dispatch/image_reference.py --out " + path);
        return path;
    }();
    return dir;
}

std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void decode_ours(benchmark::State &state, const char *file) {
    const std::vector<std::uint8_t> data = read_file(image_dir() + file);
    std::vector<std::uint8_t> out(640 * 480 * 4);
    for (auto _ : state) {
        const int result = ulmaro::dispatch::image_decode(data.data(), static_cast<std::uint32_t>(data.size()),
            out.data(), static_cast<std::uint32_t>(out.size()), 640 * 4, 1);
        if (result != 0) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void decode_pil(benchmark::State &state, const char *file) {
    const std::string script = "import io,time,sys\nfrom PIL import Image\ndata=open(sys.argv[1],'rb').read()\n"
                               "n=int(sys.argv[2])\nt=time.perf_counter()\nfor _ in range(n):\n"
                               "    Image.open(io.BytesIO(data)).convert('RGBA').tobytes()\n"
                               "print(time.perf_counter()-t)\n";
    const std::string script_path = image_dir() + "pil_decode.py";
    std::ofstream(script_path) << script;
    for (auto _ : state) {
        const std::string seconds = ulmaro::test::command_output("/usr/bin/python3 " + script_path + " " +
            image_dir() + file + " 10");
        state.SetIterationTime(std::stod(seconds.empty() ? "0" : seconds) / 10);
    }
}

void decode_costliest(benchmark::State &state, std::vector<std::uint8_t> (*make)(), std::uint32_t width) {
    const std::vector<std::uint8_t> data = make();
    std::vector<std::uint8_t> out(std::size_t{width} * width * 4);
    for (auto _ : state) {
        const int result = ulmaro::dispatch::image_decode(data.data(), static_cast<std::uint32_t>(data.size()),
            out.data(), static_cast<std::uint32_t>(out.size()), width * 4, 1);
        if (result != 0) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

std::vector<std::uint8_t> costliest_png() {
    return ulmaro::test::zero_png(2896, 2896, 16, 6, true, 4);
}

std::vector<std::uint8_t> costliest_baseline_jpeg() {
    return ulmaro::test::jpeg_of_scans(4096, 4096, 3, 0x11, false, {{{1, 2, 3}, 0, 63}, {{1}, 0, 63}});
}

std::vector<std::uint8_t> costliest_progressive_jpeg() {
    return ulmaro::test::jpeg_of_scans(4096, 4096, 1, 0x11, true,
        {{{1}, 0, 0}, {{1}, 1, 63}, {{1}, 1, 63}, {{1}, 1, 63}, {{1}, 1, 63}});
}

std::vector<std::uint8_t> costliest_gif() {
    return ulmaro::test::gif_of_long_strings(4096, 4096, std::uint64_t{4096} * 4096, ~std::size_t{0});
}

}  // namespace

BENCHMARK_CAPTURE(decode_ours, jpeg, "large_jpeg.jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_pil, jpeg, "large_jpeg.jpeg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, png, "large_png.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_pil, png, "large_png.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_costliest, png_2896_16bit_interlaced, costliest_png, 2896)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_costliest, jpeg_baseline_4096_444, costliest_baseline_jpeg, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_costliest, jpeg_progressive_4096_grey, costliest_progressive_jpeg, 4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_costliest, gif_4096_long_strings, costliest_gif, 4096)->Unit(benchmark::kMillisecond);
