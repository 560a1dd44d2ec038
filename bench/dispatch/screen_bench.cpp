// The screen calls' copies beside their plain references, in one run: the fast blit of a
// 240x320 RGB565 rectangle between guest buffers of different strides beside memcpy of the same
// rows between host buffers, and the post of a 240x320 RGB565 buffer onto screen 0 beside the
// graphics command builder's own update_texture of the same bytes to the same driver. The
// driver answers texture creation and drops every list, so only the emulator's side is timed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dispatch/screen.h"
#include "dispatch_fixture.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"

namespace {

using namespace ulmaro;

// Times two guest screen calls and a plain reference for each, with all four loops counting the
// same 153,600 bytes an iteration (480 by 320), so their throughput figures compare directly. The
// blit pair reads rows 512 bytes apart and writes them 480 apart; the posting pair ends in a
// driver that frees what it is given and draws nothing. Pixel buffers and guest records are made
// before each loop, so their setup is not timed.
constexpr std::int32_t width = 240;
constexpr std::int32_t height = 320;
constexpr std::uint32_t source_stride = 512;
// Equal to row_bytes, so destination rows lie end to end, while each source row carries 32 more
// bytes that a copy must step over.
constexpr std::uint32_t destination_stride = 480;
constexpr std::uint32_t row_bytes = width * 2;

// Answers texture creation, drops everything else.
struct discarding_driver final : drivers::graphics_driver {
    discarding_driver()
        : graphics_driver(drivers::backend_opengl) {}
    void run() override {}
    void abort() override {}
    void set_surface(void *) override {}
    void set_surface_size(const vec2 &) override {}
    void set_upscale_shader(const std::string &) override {}
    std::string get_active_upscale_shader() override { return {}; }
    bool is_feature_supported(std::uint32_t) override { return false; }
    bool query_feature_value(std::uint32_t, void *) override { return false; }
    // Consumes the list: a texture creation gets its handle and status, other commands give up the
    // data they own, and the list goes last because the loop still reads commands from it. Without
    // the releases, memory would grow with the iterations.
    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            drivers::graphics_command &command = list.commands[i];
            if (command.opcode == drivers::opcode_create_texture) {
                auto p = drivers::read_payload<drivers::payload::create_texture>(command);
                if (p.result_handle) {
                    *p.result_handle = ++made;
                }
                // The handle is written before completion, so a caller that waits on the status
                // finds it in place.
                complete(command.status, 0);
                continue;
            }
            drivers::release_owned_data(command);
        }
        list.release();
    }
    // The last handle given out; it is raised before use, so the first texture gets 1 and 0 is not
    // handed out.
    drivers::handle made = 0;
};

void BM_fast_blit(benchmark::State &state) {
    test::dispatch_machine m("bench_blit", epoc94, true);
    const std::uint32_t source = test::make_guest_data(m.kern(), m.pr, source_stride * height);
    const std::uint32_t destination = test::make_guest_data(m.kern(), m.pr, destination_stride * height);
    std::vector<std::uint8_t> pattern(source_stride * height, 0x5A);
    m.pr->get_memory().write(source, pattern.data(), static_cast<std::uint32_t>(pattern.size()));
    // Rows are 256 pixels wide (512 / 2) and the rectangle runs from column 8 up to, but not
    // including, column 248. The copy therefore covers bytes 16 to 495 of each source row, inside
    // the stride.
    dispatch::fast_blit_info info{destination, source, 0, 0, destination_stride, source_stride, source_stride / 2, 0,
        8, 0, 8 + width, height};
    const guest_span<dispatch::fast_blit_info> record = m.put(0x40, info);
    for (auto _ : state) {
        dispatch::fast_blit(m.sys(), 2, record);
    }
    state.SetBytesProcessed(state.iterations() * row_bytes * height);
}
BENCHMARK(BM_fast_blit)->Unit(benchmark::kMicrosecond);

void BM_memcpy_rows_reference(benchmark::State &state) {
    std::vector<std::uint8_t> source(source_stride * height, 0x5A);
    std::vector<std::uint8_t> destination(destination_stride * height);
    for (auto _ : state) {
        for (std::int32_t y = 0; y < height; y++) {
            // The 16 bytes are the blit's left edge of 8 pixels at two bytes each; change one
            // without the other and the two benchmarks copy different bytes.
            std::memcpy(destination.data() + y * destination_stride, source.data() + y * source_stride + 16, row_bytes);
        }
        // Nothing reads the destination, so without these two barriers the compiler could drop the
        // copies.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * row_bytes * height);
}
BENCHMARK(BM_memcpy_rows_reference)->Unit(benchmark::kMicrosecond);

void BM_post_screen_buffer(benchmark::State &state) {
    test::dispatch_machine m("bench_post", epoc94, true);
    discarding_driver driver;
    m.t.sys->set_graphics_driver(&driver);
    const std::uint32_t pixels = test::make_guest_data(m.kern(), m.pr, row_bytes * height);
    dispatch::posting_info info{{0, 0, 0, 0}, {0, 0, width, height}, {0, 0, width, height}, {}};
    const guest_span<dispatch::posting_info> record = m.put(0x40, info);
    for (auto _ : state) {
        dispatch::post_screen_buffer(m.sys(), 5, 0, ptr<const std::uint8_t>(pixels), width, height,
            static_cast<int>(dispatch::post_format_rgb565), record);
    }
    state.SetBytesProcessed(state.iterations() * row_bytes * height);
    // The driver is declared after the machine and so destroyed before it; clearing the pointer
    // keeps the machine from holding a dead object during its own teardown.
    m.t.sys->set_graphics_driver(nullptr);
}
BENCHMARK(BM_post_screen_buffer)->Unit(benchmark::kMicrosecond);

void BM_update_texture_reference(benchmark::State &state) {
    discarding_driver driver;
    std::vector<std::uint8_t> pixels(row_bytes * height, 0x33);
    const std::uint32_t offset[3] = {0, 0, 0};
    const std::uint32_t dimensions[3] = {width, height, 0};
    for (auto _ : state) {
        drivers::graphics_command_builder builder;
        // Texture 1 was never created, which does no harm here: the driver drops the update
        // without looking at its handle.
        builder.update_texture(1, pixels.data(), pixels.size(), 0, drivers::texture_format_rgb,
            drivers::texture_data_type_ushort_565, offset, dimensions, 0, 4);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver.submit_command_list(list);
    }
    state.SetBytesProcessed(state.iterations() * row_bytes * height);
}
BENCHMARK(BM_update_texture_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
