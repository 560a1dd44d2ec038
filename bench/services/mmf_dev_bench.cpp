// One MMF dev buffer exchange (buffer notification, play data of one buffer into a real DSP
// stream, the report that completes the notification, and the host pulls that play the buffer)
// beside one round trip through the kit's echo test server, on the same kind of client. The
// counter "pulls" is how many host pulls of 256 frames it takes from play data until the stream
// asks for the next buffer.

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "drivers/audio/dsp/dsp_stream.h"
#include "kernel/chunk.h"
#include "services/audio/mmf/mmf_dev_server.h"
#include "services/echo_server.h"
#include "support/fake_audio_driver.h"
#include "support/server_rig.h"

using namespace ulmaro;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

// A modifiable 8-bit descriptor over `size` bytes of the client's memory at `data`; its address.
std::uint32_t descriptor(kernel::process *pr, std::uint32_t at, std::uint32_t data, std::uint32_t size,
    std::uint32_t length) {
    const std::uint32_t header[3] = {length | (2u << 28), size, data};
    pr->get_memory().write(at, header, 12);
    return at;
}

void bm_echo_round_trip(benchmark::State &state) {
    bench::server_rig<test::echo_server> rig(bench::rig_files{}, nullptr);
    kernel::process *pr = rig.pr;
    const std::uint32_t text = rig.status + 0x100;
    pr->get_memory().write(text, "hello", 5);
    const std::uint32_t in = descriptor(pr, rig.status + 0x40, text, 5, 5);
    const std::uint32_t out = descriptor(pr, rig.status + 0x60, rig.status + 0x200, 64, 0);
    const kernel::ipc_arg args(in, out, 0, 0, 6 | (4 << 3));
    for (auto _ : state) {
        rig.ss->send_receive_sync(test::echo_session::echo8, args, rig.status);
        rig.svr->process_accepted_msg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_echo_round_trip);

void bm_mmf_dev_buffer(benchmark::State &state) {
    test::fake_audio_driver driver;
    bench::server_rig<service::mmf_dev_server> rig(bench::rig_files{0, 0x2000}, nullptr);
    rig.svr->set_audio_driver(&driver);
    kernel::process *pr = rig.pr;
    const auto send = [&](std::int32_t function, const kernel::ipc_arg &args, std::uint32_t status) {
        rig.ss->send_receive_sync(function, args, status);
        rig.svr->process_accepted_msg();
        std::int32_t code = 0;
        pr->get_memory().read_value(status, code);
        return code;
    };
    const std::uint32_t base = rig.status;
    const std::uint32_t status = base + 0x10;
    const std::uint32_t notify_status = base + 0x18;

    service::mmf_dev_settings settings{};
    settings.mode = service::mmf_mode_play;
    settings.format = drivers::pcm_format_s16;
    pr->get_memory().write(base + 0x100, &settings, sizeof(settings));
    const std::uint32_t settings_des = descriptor(pr, base + 0x20, base + 0x100, sizeof(settings), sizeof(settings));
    send(3, kernel::ipc_arg(0, settings_des, 0, 0, 4 << 3), status);
    const std::uint32_t record_des = descriptor(pr, base + 0x40, base + 0x200, 16, 0);
    const service::mmf_buffer_record_small play{0, 0, 2048, 0};
    pr->get_memory().write(base + 0x300, &play, sizeof(play));
    const std::uint32_t play_des = descriptor(pr, base + 0x60, base + 0x300, 16, 16);
    const kernel::ipc_arg notify_args(0, 0, record_des, 0, 4 << 6);
    const kernel::ipc_arg play_args(0, play_des, 0, 0, 4 << 3);

    const std::int32_t pending_word[2] = {pending, 2};
    pr->get_memory().write(notify_status, pending_word, 8);
    rig.ss->send_receive_sync(19, notify_args, notify_status);
    rig.svr->process_accepted_msg();
    send(25, {}, status);
    auto *session = static_cast<service::mmf_dev_server_session *>(rig.svr->find_session(rig.ss->unique_id()));
    std::memset(session->get_buffer_chunk()->host_base(), 0x11, 4096);

    std::uint64_t pulls = 0;
    std::uint64_t cycles = 0;
    for (auto _ : state) {
        pr->get_memory().write(notify_status, pending_word, 8);
        rig.ss->send_receive_sync(19, notify_args, notify_status);
        rig.svr->process_accepted_msg();
        send(27, play_args, status);
        // The stream asks for the next buffer when its ring falls to the refill threshold.
        std::int32_t code = pending;
        pr->get_memory().read_value(notify_status, code);
        while (code == pending) {
            driver.pull(256);
            pulls++;
            pr->get_memory().read_value(notify_status, code);
        }
        cycles++;
    }
    state.counters["pulls"] = cycles ? static_cast<double>(pulls) / static_cast<double>(cycles) : 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_mmf_dev_buffer);

}  // namespace
