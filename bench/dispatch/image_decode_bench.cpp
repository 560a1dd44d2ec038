// Guest image decoding (the host core beneath 0xb1, RGBA layout) of a 640 x 480 JPEG and PNG,
// beside PIL decoding the same files in the same run: the Python reference times its own decode
// loop, so the interpreter's start is not counted.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace

BENCHMARK_CAPTURE(decode_ours, jpeg, "large_jpeg.jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_pil, jpeg, "large_jpeg.jpeg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, png, "large_png.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_pil, png, "large_png.png")->UseManualTime()->Unit(benchmark::kMillisecond);
