// The font and bitmap server's bitmap paths beside what they stand on, in one run:
// - creating and freeing a 64 x 64 32-bit bitmap (record in the shared chunk, data in the large
//   chunk) beside the same two allocate/free pairs on the bare chunk allocators, and beside the
//   white fill of its 16 KiB of pixels alone (a memset, which a new bitmap cannot skip);
// - loading the data of a 1 MiB bitmap stored as 32-bit runs from an MBM in memory beside
//   common::decompress_rle_32bpp of the same runs into a host buffer.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/rle.h"
#include "common/stream.h"
#include "loader/mbm.h"
#include "services/fbs/fbs_machine.h"

using namespace ulmaro;

namespace {

constexpr std::int32_t side = 64;
constexpr std::uint32_t pixels_1mib = 512 * 512;

void bm_create_free(benchmark::State &state) {
    test::fbs_machine m(epoc94);
    fbsbitmap_create_info info;
    info.width = side;
    info.height = side;
    info.display_mode = 12;
    for (auto _ : state) {
        fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, true);
        bmp->retain();
        bmp->release();
    }
}

// The white fill create_bitmap gives the new bitmap's pixels, alone: 64 x 64 x 4 bytes.
void bm_white_fill(benchmark::State &state) {
    std::vector<std::uint8_t> data(std::size_t{side} * side * 4);
    for (auto _ : state) {
        std::memset(data.data(), 0xFF, data.size());
        benchmark::DoNotOptimize(data.data());
    }
}

void bm_allocator_pairs(benchmark::State &state) {
    test::fbs_machine m(epoc94);
    m.fbs->init();
    // The record and the data block with its reserved rows, as create_bitmap asks for them.
    const std::uint64_t data = std::uint64_t{side} * 4 * (side + 2 * (side * 15 / 100));
    for (auto _ : state) {
        void *record = m.fbs->shared_chunk_allocator->allocate(76);
        void *block = m.fbs->large_chunk_allocator->allocate(data);
        benchmark::DoNotOptimize(record);
        m.fbs->large_chunk_allocator->free(block);
        m.fbs->shared_chunk_allocator->free(record);
    }
}

// Runs of 1 to 16 equal pixels, 1 MiB of them decoded.
std::vector<std::uint8_t> runs_32bpp() {
    std::vector<std::uint8_t> out;
    std::uint32_t state = 1;
    for (std::uint32_t left = pixels_1mib; left > 0;) {
        state = state * 1103515245 + 12345;
        const std::uint32_t run = std::min<std::uint32_t>(left, 1 + (state >> 28));
        out.push_back(static_cast<std::uint8_t>(run - 1));
        for (int k = 0; k < 4; k++) {
            out.push_back(static_cast<std::uint8_t>(state >> (8 * k)));
        }
        left -= run;
    }
    return out;
}

std::vector<std::uint8_t> mbm_of(const std::vector<std::uint8_t> &stored) {
    std::vector<std::uint8_t> file(20 + 40);
    const auto put = [&file](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    put(0, loader::mbm_file::uid_file);
    put(4, loader::mbm_file::uid_multi_bitmap);
    const std::uint32_t header[10] = {static_cast<std::uint32_t>(40 + stored.size()), 40, 512, 512, 0, 0, 32, 1, 0, 6};
    std::memcpy(file.data() + 20, header, 40);
    file.insert(file.end(), stored.begin(), stored.end());
    while (file.size() % 4) {
        file.push_back(0);
    }
    put(16, static_cast<std::uint32_t>(file.size()));
    const std::uint32_t trailer[2] = {1, 20};
    file.insert(file.end(), reinterpret_cast<const std::uint8_t *>(trailer), reinterpret_cast<const std::uint8_t *>(trailer) + 8);
    return file;
}

void bm_load_rle(benchmark::State &state) {
    test::fbs_machine m(epoc94);
    m.fbs->init();
    const std::vector<std::uint8_t> file = mbm_of(runs_32bpp());
    for (auto _ : state) {
        common::ro_buf_stream stream(file.data(), file.size());
        loader::mbm_file mbm(&stream);
        mbm.do_read_headers();
        std::uint64_t size = 0;
        bitmap_load_result result{};
        std::uint8_t *data = m.fbs->load_bitmap_data(mbm, 0, size, result);
        benchmark::DoNotOptimize(data);
        m.fbs->free_large_data(data - m.fbs->large_data_header_size);
    }
    state.SetBytesProcessed(state.iterations() * pixels_1mib * 4);
}

void bm_decompress_rle(benchmark::State &state) {
    const std::vector<std::uint8_t> stored = runs_32bpp();
    std::vector<std::uint8_t> out(pixels_1mib * 4);
    for (auto _ : state) {
        std::uint64_t size = out.size();
        common::decompress_rle_32bpp(stored.data(), stored.size(), out.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * pixels_1mib * 4);
}

} // namespace

BENCHMARK(bm_create_free);
BENCHMARK(bm_allocator_pairs);
BENCHMARK(bm_white_fill);
BENCHMARK(bm_load_rle)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_decompress_rle)->Unit(benchmark::kMicrosecond);
