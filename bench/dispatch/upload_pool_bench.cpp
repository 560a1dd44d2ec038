// The upload pool's copy of client vertex data beside memcpy of the same pieces into one large
// host block, in one run: 4,000 pieces of 1 KiB per frame, flushed and rewound every frame. The
// driver answers buffer creation and drops the lists, so only the emulator's side is timed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dispatch/upload_buffer_pool.h"
#include "drivers/graphics/command_builder.h"
#include "support/recording_graphics_driver.h"

namespace {

using namespace ulmaro;

constexpr std::size_t piece = 1024;
constexpr std::size_t pieces = 4000;

struct dropping_driver final : test::recording_graphics_driver {
    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            drivers::graphics_command &command = list.commands[i];
            if (command.opcode == drivers::opcode_create_buffer) {
                *drivers::read_payload<drivers::payload::create_buffer>(command).result_handle = 1 + i;
                complete(command.status, 0);
            }
            drivers::release_owned_data(command);
        }
        list.release();
    }
};

void BM_upload_pool_frame(benchmark::State &state) {
    dropping_driver driver;
    dispatch::upload_buffer_pool pool;
    pool.set_buffer_size(0x400000);
    const std::vector<std::uint8_t> data(piece, 0x5A);
    for (auto _ : state) {
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < pieces; i++) {
            benchmark::DoNotOptimize(pool.allocate(&driver, data.data(), piece, &offset));
        }
        drivers::graphics_command_builder builder;
        pool.flush(&builder);
        pool.reset();
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver.submit_command_list(list);
    }
    state.SetBytesProcessed(state.iterations() * piece * pieces);
}
BENCHMARK(BM_upload_pool_frame)->Unit(benchmark::kMicrosecond);

void BM_memcpy_frame_reference(benchmark::State &state) {
    const std::vector<std::uint8_t> data(piece, 0x5A);
    for (auto _ : state) {
        // A fresh block per frame, as the pool's flush hands its block to the driver.
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[0x400000]);
        for (std::size_t i = 0; i < pieces; i++) {
            std::memcpy(block.get() + i * piece, data.data(), piece);
        }
        benchmark::DoNotOptimize(block.get());
    }
    state.SetBytesProcessed(state.iterations() * piece * pieces);
}
BENCHMARK(BM_memcpy_frame_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
