// The window server's hot paths beside plain references: parsing and dispatching a 16 KiB
// command buffer of mixed records to objects that do nothing (records/s), beside a memcpy of
// the same buffer; and event queue-and-get pairs of a client queue, beside a std::deque
// guarded by a mutex.

#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include <benchmark/benchmark.h>

#include "services/framework/ipc_context.h"
#include "support/window_server_machine.h"

using namespace ulmaro;

namespace {

// Takes any command and does next to nothing with it, so the time measured is that of parsing and
// dispatch. The two benchmark calls keep the compiler from dropping the work that leads up to
// these methods.
class no_op_obj : public epoc::window_client_obj {
public:
    using window_client_obj::window_client_obj;
    bool execute_command(service::ipc_context &, epoc::ws_cmd &cmd) override {
        benchmark::DoNotOptimize(cmd.opcode);
        return false;
    }
    void on_command_batch_done(service::ipc_context &) override { benchmark::ClobberMemory(); }
};

constexpr std::size_t buffer_size = 16 * 1024;

// Runs of records for two objects, some naming their handle, some not, payloads of 0 to 16 bytes.
test::ws_buffer mixed_buffer(std::uint32_t a, std::uint32_t b, std::size_t &records) {
    // The fixed seed and a sequence that does not depend on the handles give all three command
    // buffer benchmarks records of the same number and sizes.
    std::mt19937 random(16);
    test::ws_buffer buffer;
    records = 0;
    // The size is checked between runs, not between records, so the buffer ends near 16 KiB and
    // not exactly there. The benchmarks therefore report the real size and record count.
    while (buffer.bytes.size() < buffer_size - 32) {
        const std::uint32_t target = random() % 2 ? a : b;
        const std::size_t run = 1 + random() % 4;
        for (std::size_t i = 0; i < run; i++) {
            std::vector<std::uint8_t> payload((random() % 5) * 4, 0x11);
            // Only the first record of a run names its object; the rest carry no handle and
            // continue with the same one. Payloads are 0, 4, 8, 12 or 16 bytes.
            buffer.record(static_cast<std::uint16_t>(random() % 100), i == 0 ? std::optional(target) : std::nullopt,
                payload);
            records++;
        }
    }
    return buffer;
}

// The objects have to be added before the buffer is made, since the buffer contains the handles
// that add_object returns. The client receives the objects, and the rig keeps only their handles.
struct command_rig {
    command_rig() {
        client = machine.connect(&session);
        a = client->add_object(std::make_unique<no_op_obj>(client, nullptr));
        b = client->add_object(std::make_unique<no_op_obj>(client, nullptr));
        buffer = mixed_buffer(a, b, records);
    }

    test::window_server_machine machine;
    service::session *session = nullptr;
    epoc::window_server_client *client = nullptr;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::size_t records = 0;
    test::ws_buffer buffer;
};

void window_command_buffer_parse_and_dispatch(benchmark::State &state) {
    command_rig rig;
    std::vector<epoc::ws_cmd> cmds;
    // The objects complete nothing, so a context without a message serves.
    service::ipc_context ctx;
    ctx.auto_free = false;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations do not pay for its growth
        // again.
        cmds.clear();
        epoc::parse_ws_cmds(rig.buffer.bytes, cmds);
        rig.client->execute_commands(ctx, cmds);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rig.records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rig.buffer.bytes.size()));
}
BENCHMARK(window_command_buffer_parse_and_dispatch);

// The whole request: the buffer read from the guest descriptor, run, and the request left pending.
void window_command_buffer_request(benchmark::State &state) {
    command_rig rig;
    // The descriptor and the status are made once and used by each request, so the loop does not
    // time their setup.
    const std::uint32_t d =
        rig.machine.descriptor(rig.buffer.bytes, static_cast<std::uint32_t>(rig.buffer.bytes.size()));
    const std::uint32_t status = rig.machine.status();
    for (auto _ : state) {
        // The message is sent and then processed on this same thread, so no thread switch is part
        // of the time.
        rig.session->send_receive_sync(0, kernel::ipc_arg(d, 4), status);
        rig.machine.server->process_accepted_msg();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rig.records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rig.buffer.bytes.size()));
}
BENCHMARK(window_command_buffer_request);

void window_command_buffer_memcpy_reference(benchmark::State &state) {
    std::size_t records = 0;
    // The bytes are only copied here, so the two handles need not belong to any object.
    const test::ws_buffer buffer = mixed_buffer(0x10001, 0x20002, records);
    std::vector<char> copy(buffer.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), buffer.bytes.data(), buffer.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.bytes.size()));
}
BENCHMARK(window_command_buffer_memcpy_reference);

void window_event_queue_and_get(benchmark::State &state) {
    // Each iteration queues one event and takes it out again, so the queue never holds more than
    // one and the time does not depend on its depth.
    epoc::event_fifo fifo;
    epoc::event evt(7, epoc::event_code::key);
    for (auto _ : state) {
        fifo.queue_event(evt);
        benchmark::DoNotOptimize(fifo.get_event());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(window_event_queue_and_get);

void window_event_deque_reference(benchmark::State &state) {
    std::mutex lock;
    std::deque<epoc::event> queue;
    epoc::event evt(7, epoc::event_code::key);
    for (auto _ : state) {
        {
            // Putting in and taking out lock separately, like two independent calls, so an
            // iteration pays for two lock and unlock pairs.
            std::lock_guard guard(lock);
            queue.push_back(evt);
        }
        epoc::event out;
        {
            std::lock_guard guard(lock);
            // The push above comes first in each iteration, so front() never meets an empty queue,
            // which would be undefined.
            out = queue.front();
            queue.pop_front();
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(window_event_deque_reference);

}  // namespace
