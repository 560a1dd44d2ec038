// A graphics context decoding a 16 KiB command buffer of mixed state, shape, clipping and text
// records into stored commands for a window that drops them (records/s), beside a memcpy of
// the same buffer.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include <benchmark/benchmark.h>

#include "services/framework/ipc_context.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/tree/canvas.h"
#include "support/window_server_machine.h"

using namespace ulmaro;

namespace {

// A client window of a phone screen's size that takes each command and keeps none.
struct sink_canvas : epoc::canvas_base {
    explicit sink_canvas(epoc::window_server_client *client)
        : canvas_base(client, nullptr, nullptr, epoc::canvas_kind::blank, 12, 0) {
        // Every generated shape ends at 171 or less on both axes before the origin shift, so
        // shapes fall mostly inside this size.
        size = {176, 208};
    }
    void draw(drivers::graphics_driver *, drivers::graphics_command_builder &) override {}
    void invalidate() override {}
    void on_resize(vec2) override {}
    // The count is the only trace a command leaves; the benchmark divides it by the iterations at
    // the end.
    void add_draw_command(const epoc::gdi_store_command &command) override {
        benchmark::DoNotOptimize(command.kind);
        commands++;
    }
    std::uint64_t prepare_redraw_on_screen(kernel::thread *) override {
        benchmark::ClobberMemory();
        return 0;
    }

    std::uint64_t commands = 0;
};

constexpr std::size_t buffer_size = 16 * 1024;
// A client of build 0x98, served by the newest opcode map.
constexpr std::uint32_t client_version = 0x00980001;

using test::ints;

// Records for the context, the handle on the first only (a pen style): colours and styles, points, lines,
// clears, outlined and filled rectangles, origins, clipping rectangles and short texts.
test::ws_buffer mixed_buffer(std::uint32_t gc, std::size_t &records) {
    // The fixed seed gives the same sequence on each call, so the decoding run and the memcpy
    // reference work on the same records apart from the handle.
    std::mt19937 random(48);
    test::ws_buffer buffer;
    buffer.record(10, gc, ints({1}));
    records = 1;
    // Stays empty, so the records after the first carry no handle and depend on the one given
    // there.
    const std::optional<std::uint32_t> handle;
    const auto coordinate = [&random] { return static_cast<std::int32_t>(random() % 160); };
    // The 64 bytes of slack leave room for one more record, the largest payload being the text's
    // 12 bytes of numbers and 16 of characters.
    while (buffer.bytes.size() < buffer_size - 64) {
        // Drawn in separate statements because the order in which function arguments are evaluated
        // is not fixed, and drawn even for records that ignore them.
        const std::int32_t x = coordinate();
        const std::int32_t y = coordinate();
        switch (random() % 10) {
        case 0:
            buffer.record(9, handle, ints({static_cast<std::int32_t>(random())}));
            break;
        case 1:
            buffer.record(13, handle, ints({static_cast<std::int32_t>(random() % 2)}));
            break;
        case 2:
            buffer.record(19, handle, ints({x, y}));
            break;
        case 3:
            buffer.record(18, handle, ints({x, y, x + 10, y + 5}));
            break;
        case 4:
            buffer.record(76, handle, ints({x, y, x + 8, y + 8}));
            break;
        case 5:
            buffer.record(59, handle, ints({x, y, x + 12, y + 6}));
            break;
        case 6:
            // Kept to 0 to 7 so that a shift moves later shapes by a few pixels at most.
            buffer.record(57, handle, ints({x % 8, y % 8}));
            break;
        case 7:
            // Starts at the corner and reaches at least 100 each way, so the clip is never empty.
            buffer.record(4, handle, ints({0, 0, 100 + x, 100 + y}));
            break;
        // Takes remainders 8 and 9, which makes text about twice as frequent as any other record.
        default: {
            // The 8 counts UTF-16 units, so 16 bytes follow; the array's terminating zero is left
            // out.
            std::vector<std::uint8_t> text = ints({x, y, 8});
            const char16_t units[] = u"Ulmaro!!";
            text.insert(text.end(), reinterpret_cast<const std::uint8_t *>(units),
                reinterpret_cast<const std::uint8_t *>(units) + 16);
            buffer.record(35, handle, text);
            break;
        }
        }
        records++;
    }
    return buffer;
}

// The client takes ownership of the canvas and the context, and the rig keeps only their handles.
// The connection must come first, since both objects are built on the client.
struct context_rig {
    context_rig() {
        client = machine.connect(&session, client_version);
        canvas = client->add_object(std::make_unique<sink_canvas>(client));
        gc = client->add_object(std::make_unique<epoc::graphic_context>(client, nullptr));
        {
            // The kernel lock is held just while the record runs and is released before the buffer
            // is generated.
            const std::lock_guard guard(machine.machine.kern->lock());
            // Hands the context its canvas before any mixed record runs, since those name only the
            // context.
            machine.run(session, test::ws_buffer().record(1, gc, ints({static_cast<std::int32_t>(canvas)})));
        }
        buffer = mixed_buffer(gc, records);
    }

    test::window_server_machine machine;
    service::session *session = nullptr;
    epoc::window_server_client *client = nullptr;
    std::uint32_t canvas = 0;
    std::uint32_t gc = 0;
    std::size_t records = 0;
    test::ws_buffer buffer;
};

void graphic_context_mixed_records(benchmark::State &state) {
    context_rig rig;
    // Kept outside the loop, so clear() retains the capacity and later passes do not pay for
    // growing the vector.
    std::vector<epoc::ws_cmd> cmds;
    // Completions go nowhere without a message; the kernel gives the OS version.
    service::ipc_context ctx;
    ctx.kern = rig.machine.machine.kern.get();
    // The context is a local reused on each pass, so nothing may free it on the way.
    ctx.auto_free = false;
    for (auto _ : state) {
        cmds.clear();
        epoc::parse_ws_cmds(rig.buffer.bytes, cmds);
        rig.client->execute_commands(ctx, cmds);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rig.records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rig.buffer.bytes.size()));
    // The cast holds because the rig stored a sink_canvas under this handle.
    const auto &canvas = *static_cast<sink_canvas *>(rig.client->get_object(rig.canvas));
    // The lower bound of 1 avoids a division by zero when no iteration ran.
    state.counters["commands_per_buffer"] =
        static_cast<double>(canvas.commands) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(graphic_context_mixed_records);

void graphic_context_memcpy_reference(benchmark::State &state) {
    std::size_t records = 0;
    // Any handle will do, as the bytes are copied and never executed.
    const test::ws_buffer buffer = mixed_buffer(0x10001, records);
    std::vector<char> copy(buffer.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), buffer.bytes.data(), buffer.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.bytes.size()));
}
BENCHMARK(graphic_context_memcpy_reference);

}  // namespace
