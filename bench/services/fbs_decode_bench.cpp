// Decoding stored bitmap data into red, green, blue, alpha pixels and compressing it, beside
// memcpy of the same number of bytes, in one run. Sizes: 1 MiB of stored pixels for the buffer
// path of the run-length types, 8 MiB for their stream path (data over 4 MiB).
//   bm_decode/<mode>/<type>/<MiB>: the server's decode_bitmap_data;
//   bm_compress/<bpp>: the encoder of the depth, counting and then writing (what compression does);
//   bm_memcpy/<MiB>: the reference, as many bytes as the stored pixels take (the decoders' input
//   before run-length coding);
//   bm_memcpy_output/<mode>/<type>/<MiB>: memcpy of as many bytes as that decode writes (4 bytes a
//   pixel), the reference of the output side.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/rle.h"
#include "common/stream.h"
#include "services/fbs/fbs_machine.h"
#include "services/window/display_mode.h"

using namespace ulmaro;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// Rows of short runs: what icons and screenshots hold.
std::vector<std::uint8_t> runs_of(std::uint64_t bytes, std::uint32_t pixel_bytes) {
    std::vector<std::uint8_t> out(bytes);
    std::uint32_t state = 7;
    std::uint8_t pixel[4] = {};
    std::uint32_t run = 0;
    for (std::uint64_t at = 0; at + pixel_bytes <= bytes; at += pixel_bytes) {
        if (run == 0) {
            state = state * 1103515245 + 12345;
            run = 1 + (state >> 28);
            std::memcpy(pixel, &state, 4);
        }
        std::memcpy(out.data() + at, pixel, pixel_bytes);
        run--;
    }
    return out;
}

using encoder = bool (*)(common::ro_stream &, common::wo_stream *, std::uint64_t &);

encoder encoder_of(std::uint32_t bpp) {
    switch (bpp) {
    case 8:
        return common::compress_rle_8bpp_stream;
    case 16:
        return common::compress_rle_16bpp_stream;
    case 24:
        return common::compress_rle_24bpp_stream;
    default:
        return common::compress_rle_32bpp_stream;
    }
}

// The bitmap of a decode case's arguments (mode, type, MiB of stored pixels): rows of 1,024 pixels,
// as many as the stored size holds.
struct decode_shape {
    std::int32_t mode;
    std::uint32_t bpp;
    std::uint32_t width = 1024;
    std::uint32_t byte_width;
    std::uint32_t height;
    explicit decode_shape(const benchmark::State &state)
        : mode(static_cast<std::int32_t>(state.range(0)))
        , bpp(epoc::get_bpp_from_display_mode(mode))
        , byte_width(epoc::get_byte_width(width, bpp))
        , height(static_cast<std::uint32_t>(static_cast<std::uint64_t>(state.range(2)) * mib / byte_width)) {}
};

void bm_decode(benchmark::State &state) {
    const auto [mode, bpp, width, byte_width, height] = decode_shape(state);
    const auto type = static_cast<std::uint32_t>(state.range(1));
    const std::vector<std::uint8_t> raw = runs_of(std::uint64_t{byte_width} * height, bpp / 8 ? bpp / 8 : 1);
    std::vector<std::uint8_t> stored = raw;
    if (type != 0) {
        common::ro_buf_stream in(raw.data(), raw.size());
        common::wo_growable_buf_stream out;
        std::uint64_t size = 0;
        encoder_of(bpp)(in, &out, size);
        const std::string bytes = out.content();
        stored.assign(bytes.begin(), bytes.end());
    }
    loader::sbm_header header{};
    header.bitmap_size = static_cast<std::uint32_t>(40 + stored.size());
    header.header_len = 40;
    header.size_pixels_x = width;
    header.size_pixels_y = height;
    header.bit_per_pixels = bpp;
    header.color = mode >= epoc::color16 ? 1 : 0;
    header.compression = type;
    test::fbs_machine m(epoc94);
    std::vector<std::uint8_t> pixels(std::uint64_t{width} * height * 4);
    for (auto _ : state) {
        common::ro_buf_stream in(stored.data(), stored.size());
        common::wo_buf_stream out(pixels.data(), pixels.size());
        if (!m.fbs->decode_bitmap_data(in, out, header, -1, type, false)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

void bm_compress(benchmark::State &state) {
    const auto bpp = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> raw = runs_of(mib, bpp / 8);
    std::vector<std::uint8_t> block(raw.size() * 2);
    for (auto _ : state) {
        common::ro_buf_stream measure(raw.data(), raw.size());
        std::uint64_t size = 0;
        encoder_of(bpp)(measure, nullptr, size);
        common::ro_buf_stream in(raw.data(), raw.size());
        common::wo_buf_stream out(block.data(), size);
        encoder_of(bpp)(in, &out, size);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}

void bm_memcpy(benchmark::State &state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) * mib;
    std::vector<std::uint8_t> from(bytes, 1);
    std::vector<std::uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// As many bytes as bm_decode of the same arguments writes; bytes processed are the stored bytes
// too, so that the two rates compare as the times do.
void bm_memcpy_output(benchmark::State &state) {
    const decode_shape shape(state);
    const std::uint64_t bytes = std::uint64_t{shape.width} * shape.height * 4;
    std::vector<std::uint8_t> from(bytes, 1);
    std::vector<std::uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::uint64_t{shape.byte_width} * shape.height));
}

// The decode cases: uncompressed, every depth the server reads; then the run-length types,
// buffer path then stream path.
void decode_cases(benchmark::internal::Benchmark *b) {
    b->Args({epoc::gray2, 0, 1})
        ->Args({epoc::gray256, 0, 1})
        ->Args({epoc::color256, 0, 1})
        ->Args({epoc::color4k, 0, 1})
        ->Args({epoc::color64k, 0, 1})
        ->Args({epoc::color16m, 0, 1})
        ->Args({epoc::color16mu, 0, 1})
        ->Args({epoc::color16ma, 0, 1})
        ->Args({epoc::gray256, 1, 1})
        ->Args({epoc::color64k, 3, 1})
        ->Args({epoc::color16m, 4, 1})
        ->Args({epoc::color16mu, 6, 1})
        ->Args({epoc::color16ma, 6, 1})
        ->Args({epoc::gray256, 1, 8})
        ->Args({epoc::color64k, 3, 8})
        ->Args({epoc::color16m, 4, 8})
        ->Args({epoc::color16mu, 6, 8})
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(bm_decode)->Apply(decode_cases);
BENCHMARK(bm_compress)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_memcpy)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_memcpy_output)->Apply(decode_cases);
