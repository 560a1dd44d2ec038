// The MMF dev server over real sessions from a client thread: the two opcode tables, the
// settings operations, play cycles on real DSP streams with the deterministic audio driver
// (request notifications and message-queue events), the underflow timer, recording into the
// chunk, the saved state and the comm server's name.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "drivers/audio/dsp/dsp_stream.h"
#include "mem/ntimer.h"
#include "mmf_dev_fixture.h"
#include "services/comm/comm_server_name.h"
#include "support/captured_log.h"

using namespace ulmaro;
using service::mmf_buffer_record_large;
using service::mmf_buffer_record_small;
using service::mmf_dev_config;
using service::mmf_dev_event;
using service::mmf_dev_settings;
using test::des8_arg;
using test::ipc_args;
using test::mmf_dev_fixture;
using test::request_pending;

namespace {

// The settings record filled with a byte pattern, so that fields left alone show.
mmf_dev_settings patterned() {
    mmf_dev_settings s{};
    std::memset(&s, 0xA5, sizeof(s));
    return s;
}

// Whether the two records differ only inside [offset, offset + size).
bool same_outside(const mmf_dev_settings &a, const mmf_dev_settings &b, std::size_t offset, std::size_t size) {
    const auto *x = reinterpret_cast<const std::uint8_t *>(&a);
    const auto *y = reinterpret_cast<const std::uint8_t *>(&b);
    for (std::size_t i = 0; i < sizeof(a); i++) {
        if ((i < offset || i >= offset + size) && x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

struct table_case {
    const char *name;
    epocver version;
    std::int32_t function;
    // What the function answers on a fresh session (settings record in argument 2).
    std::int32_t answer;
    // The offset and size of the field it writes, size 0 for none.
    std::size_t offset;
    std::size_t size;
    std::uint32_t written;
};

// The same operations under their numbers in both tables, and numbers outside them.
const table_case table_cases[] = {
    {"a_max_volume", epoc91, 7, 0, 44, 4, 10},
    {"b_max_volume", epoc95, 8, 0, 44, 4, 10},
    {"a_volume", epoc93fp1, 8, 0, 48, 4, 5},
    {"b_volume", epoc95, 9, 0, 48, 4, 5},
    {"a_config", epoc91, 5, 0, 28, 16, 0},
    {"b_config", epoc95, 6, 0, 28, 16, 0},
    {"a_balance", epoc93fp1, 13, 0, 60, 8, 0},
    {"b_balance", epoc95, 14, 0, 60, 8, 0},
    {"a_no_operation", epoc91, 52, 0, 0, 0, 0},
    {"b_no_operation_0", epoc95, 0, 0, 0, 0, 0},
    {"b_no_operation_65", epoc95, 65, 0, 0, 0, 0},
    // set_config without a stream, on both tables.
    {"a_set_config", epoc93fp1, 6, -18, 0, 0, 0},
    {"b_set_config", epoc95, 7, -18, 0, 0, 0},
    // The priority settings at 46 on the first release of table A only.
    {"a_priority_first_release", epoc91, 46, 0, 0, 0, 0},
    {"a_priority_later", epoc93fp1, 46, -5, 0, 0, 0},
    {"a_priority", epoc93fp1, 44, 0, 0, 0, 0},
    {"b_priority", epoc95, 45, 0, 0, 0, 0},
    // Numbers only the other table has.
    {"a_buffer_chunk", epoc93fp1, 56, -5, 0, 0, 0},
    {"b_cancel_buffer", epoc95, 20, -5, 0, 0, 0},
    {"b_unknown", epoc95, 3, -5, 0, 0, 0},
    {"a_unknown", epoc91, 65, -5, 0, 0, 0},
};

class mmf_dev_table_test : public ::testing::TestWithParam<table_case> {};

}  // namespace

TEST_P(mmf_dev_table_test, reaches_the_operation_or_answers_not_supported) {
    const table_case &c = GetParam();
    mmf_dev_fixture f(c.version);
    const mmf_dev_settings before = patterned();
    const std::uint32_t d = f.record(before);
    test::captured_log log;
    // Argument 1 too for the set operations; both hold the same record.
    EXPECT_EQ(f.send(c.function, ipc_args(0, d, d, 0, des8_arg(1) | des8_arg(2))), c.answer);
    const mmf_dev_settings after = f.read_record<mmf_dev_settings>(d);
    EXPECT_TRUE(same_outside(before, after, c.offset, c.size));
    if (c.size == 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t *>(&after) + c.offset, 4);
        EXPECT_EQ(value, c.written);
    } else if (c.size == 16) {
        EXPECT_EQ(after.config.rate_mask, 1u);
        EXPECT_EQ(after.config.encoding, 2u);
        EXPECT_EQ(after.config.channels, 1u);
        EXPECT_EQ(after.config.buffer_size, 4096u);
    } else if (c.size == 8) {
        EXPECT_EQ(after.left, 50);
        EXPECT_EQ(after.right, 50);
    }
    const bool unimplemented = c.answer == -5;
    EXPECT_EQ(log.count("Unimplemented MMF dev server session opcode " + std::to_string(c.function)) == 1,
        unimplemented);
}

INSTANTIATE_TEST_SUITE_P(cases, mmf_dev_table_test, ::testing::ValuesIn(table_cases),
    [](const ::testing::TestParamInfo<table_case> &info) { return std::string(info.param.name); });

TEST(mmf_dev_settings_test, configuration_volume_modes_and_data_types) {
    mmf_dev_fixture f(epoc94);
    // Modes outside 1..3 change nothing.
    EXPECT_EQ(f.initialize(0, mmf_dev_fixture::settings(0)), -5);
    EXPECT_EQ(f.initialize(0, mmf_dev_fixture::settings(4)), -5);
    EXPECT_EQ(f.session()->get_mode(), 0);
    EXPECT_EQ(f.session()->get_stream(), nullptr);
    EXPECT_EQ(f.initialize(0, mmf_dev_fixture::settings(1)), 0);
    ASSERT_NE(f.session()->get_stream(), nullptr);

    struct config_case {
        mmf_dev_config given;
        std::uint32_t buffer_size;
        std::uint32_t rate;
    };
    const config_case configs[] = {
        {{0x20, 2, 2, 1}, 16384, 44100},
        {{0x1, 2, 1, 99999}, 2048, 8000},
        {{0x3, 2, 1, 0}, 2048, 8000},
        {{0x4, 2, 1, 0}, 4096, 16000},
        {{0x40, 2, 1, 0}, 12288, 48000},
    };
    // Channels 0 count as 1 for the size; the stream refuses them and keeps its properties.
    EXPECT_EQ(f.send(6, ipc_args(0, f.record(mmf_dev_fixture::settings(0, 0, {0x8, 2, 0, 0})), 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(f.session()->get_config().buffer_size, 4096u);
    for (const config_case &c : configs) {
        EXPECT_EQ(f.send(6, ipc_args(0, f.record(mmf_dev_fixture::settings(0, 0, c.given)), 0, 0, des8_arg(1))), 0);
        EXPECT_EQ(f.session()->get_config().buffer_size, c.buffer_size) << c.given.rate_mask;
        EXPECT_EQ(f.session()->get_stream()->sample_rate(), c.rate) << c.given.rate_mask;
    }

    for (const std::int32_t given : {-1, 200, 7}) {
        mmf_dev_settings s{};
        s.volume = static_cast<std::uint32_t>(given);
        EXPECT_EQ(f.send(9, ipc_args(0, f.record(s), 0, 0, des8_arg(1))), 0);
        EXPECT_EQ(f.session()->get_volume(), given == 7 ? 7u : 10u) << given;
    }
    EXPECT_EQ(static_cast<drivers::dsp_output_stream *>(f.session()->get_stream())->volume(), 7u);

    // Gain belongs to recording; capabilities give channels 3 outside it.
    const std::uint32_t d = f.record(patterned());
    EXPECT_EQ(f.send(10, ipc_args(0, 0, d, 0, des8_arg(2))), -5);
    EXPECT_EQ(f.send(4, ipc_args(0, 0, d, 0, des8_arg(2))), 0);
    const mmf_dev_settings caps = f.read_record<mmf_dev_settings>(d);
    EXPECT_EQ(caps.capabilities.rate_mask, 0xFFFu);
    EXPECT_EQ(caps.capabilities.channels, 3u);
    EXPECT_EQ(caps.capabilities.buffer_size, 4096u);
    // A missing record is an argument error.
    EXPECT_EQ(f.send(9, ipc_args(0, 0, 0, 0)), -6);

    // The data types exist only once counted; five of them, in order.
    const std::uint32_t types = f.record(nullptr, 0, 20);
    EXPECT_EQ(f.send(40, ipc_args(0, 0, types, 0, des8_arg(2))), 0);
    EXPECT_TRUE(f.client.contents<char>(types).empty());
    const std::uint32_t count = f.record(nullptr, 0, 4);
    EXPECT_EQ(f.send(38, ipc_args(0, 0, count, 0, des8_arg(2))), 0);
    EXPECT_EQ(f.read_record<std::uint32_t>(count), 5u);
    EXPECT_EQ(f.send(40, ipc_args(0, 0, types, 0, des8_arg(2))), 0);
    const auto list = f.read_record<std::array<std::uint32_t, 5>>(types);
    EXPECT_EQ(list, (std::array<std::uint32_t, 5>{0x38502020, 0x36315020, 0x33504D20, 0x43414120, 0x56415720}));

    // " WAV" is listed, but the output stream refuses it: without a queue the request fails.
    test::captured_log log;
    EXPECT_EQ(f.initialize(3, mmf_dev_fixture::settings(1, service::mmf_format_wav)), -2);
    EXPECT_EQ(log.count("Failed to set target audio format"), 1);
}

TEST(mmf_dev_settings_test, a_table_b_initialisation_needs_a_message_queue) {
    mmf_dev_fixture f(epoc95);
    kernel::chunk *other = f.kern().create<kernel::chunk>(f.kern().get_memory_system(), nullptr, "not a queue", 0,
        0x1000, 0x1000, 3, kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
    const std::uint32_t handle = f.kern().add_handle_for_thread(f.client.thr, other, kernel::owner_thread);
    EXPECT_EQ(f.initialize(1, mmf_dev_fixture::settings(1), handle), -8);
    EXPECT_EQ(f.session()->get_mode(), 0);
    EXPECT_EQ(f.session()->get_stream(), nullptr);
    EXPECT_EQ(f.session()->get_queue(), nullptr);
}

namespace {

// A table-A play session with its error notification and a " P16" stream at 8 kHz mono.
struct table_a_play : mmf_dev_fixture {
    explicit table_a_play(bool report_underflow = false)
        : mmf_dev_fixture(epoc94, report_underflow) {
        EXPECT_EQ(initialize(3, settings(1, drivers::pcm_format_s16)), 0);
        error = send_async(21);
        buffer_record = record(mmf_buffer_record_small{});
    }

    std::uint32_t request_buffer() { return send_async(19, ipc_args(0, 0, buffer_record, 0, des8_arg(2))); }
    mmf_buffer_record_small buffer_info() { return read_record<mmf_buffer_record_small>(buffer_record); }
    std::int32_t play(std::uint32_t length, bool last) {
        const mmf_buffer_record_small r{0, last ? 1u : 0u, length, 0};
        return send(27, ipc_args(0, record(r), 0, 0, des8_arg(1)));
    }

    std::uint32_t error = 0;
    std::uint32_t buffer_record = 0;
};

}  // namespace

TEST(mmf_dev_play_test, table_a_cycle_reports_grows_the_chunk_and_ends_with_underflow) {
    table_a_play f;
    const std::uint32_t first = f.request_buffer();
    EXPECT_EQ(f.status(first), request_pending);
    EXPECT_EQ(f.send(25), 0);
    const std::int32_t handle = f.status(first);
    ASSERT_GT(handle, 0);
    kernel::chunk *chunk = f.chunk_of(handle);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->object_name(), "MMFBufferDevChunk" + std::to_string(f.ss->unique_id()));
    EXPECT_EQ(chunk->committed(), 4096u);
    mmf_buffer_record_small info = f.buffer_info();
    EXPECT_EQ(info.request_size, 4096u);
    EXPECT_EQ(info.buffer_size, 4096u);
    EXPECT_EQ(info.chunk_changed, 1u);

    // A whole buffer: the stream wants the next at once, in the same chunk.
    mmf_dev_fixture::fill(chunk, 4096);
    const std::uint32_t second = f.request_buffer();
    EXPECT_EQ(f.play(4096, false), 0);
    EXPECT_EQ(f.status(second), 0);
    EXPECT_EQ(f.buffer_info().chunk_changed, 0u);
    EXPECT_EQ(f.session()->get_buffer_chunk(), chunk);

    // 256 bytes of " P16" into 4,096: the buffer grows sixteen times (to the limit) and the next
    // report, from the stream's callback, brings a new chunk.
    const std::uint32_t third = f.request_buffer();
    EXPECT_EQ(f.play(256, false), 0);
    EXPECT_EQ(f.session()->get_config().buffer_size, 16384u);
    EXPECT_EQ(f.status(third), request_pending);
    ASSERT_TRUE(f.pull_until([&] { return f.status(third) != request_pending; }));
    const std::int32_t grown = f.status(third);
    ASSERT_GT(grown, 0);
    kernel::chunk *bigger = f.chunk_of(grown);
    ASSERT_NE(bigger, nullptr);
    EXPECT_NE(bigger, chunk);
    EXPECT_EQ(bigger->committed(), 16384u);
    info = f.buffer_info();
    EXPECT_EQ(info.chunk_changed, 1u);
    EXPECT_EQ(info.buffer_size, 16384u);

    // The last buffer makes no report; once it has played, the stream's callback (on a thread
    // of the driver, while this one keeps taking the kernel lock) ends the cycle with -10.
    mmf_dev_fixture::fill(bigger, 16384);
    const std::uint32_t fourth = f.request_buffer();
    EXPECT_EQ(f.play(16384, true), 0);
    EXPECT_EQ(f.status(fourth), request_pending);
    EXPECT_EQ(f.status(f.error), request_pending);
    f.driver.start_thread(256);
    EXPECT_TRUE(f.client.machine.wait_until([&] { return f.status(f.error) == -10; }));
    f.driver.stop_thread();
    EXPECT_EQ(f.session()->get_active_state(), 0);
    EXPECT_EQ(f.session()->get_buffer_chunk(), nullptr);
    EXPECT_FALSE(f.session()->get_stream()->is_playing());
    // The end came once every sample written had played, the last buffer's included.
    EXPECT_EQ(f.session()->get_stream()->samples_played(), (4096u + 256u + 16384u) / 2);

    // Play data outside a cycle is refused; a new cycle may start.
    EXPECT_EQ(f.play(16, false), -5);
    EXPECT_EQ(f.send(25), 0);
    EXPECT_GT(f.status(fourth), 0);
}

TEST(mmf_dev_play_test, notification_rules) {
    table_a_play f;
    const std::uint32_t first = f.request_buffer();
    // A second request while one is pending is refused; the first stays.
    EXPECT_EQ(f.send(19, ipc_args(0, 0, f.buffer_record, 0, des8_arg(2))), -8);
    EXPECT_EQ(f.status(first), request_pending);
    EXPECT_EQ(f.send(20), 0);
    EXPECT_EQ(f.status(first), -3);
    EXPECT_EQ(f.send(22), 0);
    EXPECT_EQ(f.status(f.error), -3);
    // A buffer record that is not a descriptor.
    EXPECT_EQ(f.send(19, ipc_args(0, 0, 0, 0)), -6);
    // Play init twice is fine; record init during play is not.
    EXPECT_EQ(f.send(25), 0);
    EXPECT_EQ(f.send(25), 0);
    EXPECT_EQ(f.send(26), -18);
    EXPECT_EQ(f.send(28), -5);
}

// Without an audio output or a microphone the stream cannot start: play init and record init
// answer not ready and leave the session as it was (no cycle, no chunk, the buffer notification
// still pending) rather than answering 0 to a cycle whose buffers never play or fill.
TEST(mmf_dev_play_test, a_stream_the_host_cannot_start_refuses_the_cycle) {
    for (const std::int32_t mode : {1, 3}) {
        SCOPED_TRACE(mode);
        mmf_dev_fixture f(epoc94);
        f.server->set_audio_driver(nullptr);
        EXPECT_EQ(f.initialize(3, mmf_dev_fixture::settings(mode, drivers::pcm_format_s16)), 0);
        ASSERT_NE(f.session()->get_stream(), nullptr);
        const std::uint32_t rec = f.record(mmf_buffer_record_small{});
        const std::uint32_t pending = f.send_async(19, ipc_args(0, 0, rec, 0, des8_arg(2)));
        EXPECT_EQ(f.send(mode == 1 ? 25 : 26), -18);
        EXPECT_EQ(f.status(pending), request_pending);
        EXPECT_EQ(f.session()->get_active_state(), 0);
        EXPECT_EQ(f.session()->get_buffer_chunk(), nullptr);
        // Outside a cycle, play data is refused as before.
        EXPECT_EQ(f.send(27, ipc_args(0, f.record(mmf_buffer_record_small{0, 0, 16, 0}), 0, 0, des8_arg(1))), -5);
    }
}

TEST(mmf_dev_play_test, table_b_events_and_stop_drains_them) {
    mmf_dev_fixture f(epoc95);
    auto *queue = f.kern().create<kernel::msg_queue>("events", 40, 16);
    const std::uint32_t qh = f.kern().add_handle_for_thread(f.client.thr, queue, kernel::owner_thread);
    EXPECT_EQ(f.initialize(4, mmf_dev_fixture::settings(1, drivers::pcm_format_s16), qh), 0);
    EXPECT_EQ(f.session()->get_queue(), queue);

    // On table B the buffer notification answers at once with a new chunk.
    const std::uint32_t rec = f.record(mmf_buffer_record_large{});
    const std::int32_t handle = f.send(55, ipc_args(0, 0, rec, 0, des8_arg(2)));
    ASSERT_GT(handle, 0);
    const auto info = f.read_record<mmf_buffer_record_large>(rec);
    EXPECT_EQ(info.request_size, 4096u);
    EXPECT_EQ(info.buffer_size, 4096u);
    EXPECT_EQ(info.chunk_changed, 1u);
    kernel::chunk *chunk = f.chunk_of(handle);
    ASSERT_NE(chunk, nullptr);
    // get_buffer_chunk hands the chunk out once.
    const std::uint32_t again = f.record(mmf_buffer_record_large{});
    const std::int32_t fetched = f.send(56, ipc_args(0, 0, again, 0, des8_arg(2)));
    EXPECT_EQ(f.chunk_of(fetched), chunk);
    EXPECT_EQ(f.read_record<mmf_buffer_record_large>(again).chunk_changed, 1u);
    EXPECT_EQ(f.send(56, ipc_args(0, 0, again, 0, des8_arg(2))), 0);
    EXPECT_EQ(f.read_record<mmf_buffer_record_large>(again).chunk_changed, 0u);

    const auto play = [&](std::uint32_t length, bool last) {
        const mmf_buffer_record_large r{0, 0, last ? 1u : 0u, length, 0};
        return f.send(27, ipc_args(0, f.record(r), 0, 0, des8_arg(1)));
    };
    EXPECT_EQ(f.send(25), 0);
    mmf_dev_fixture::fill(chunk, 4096);
    EXPECT_EQ(play(4096, false), 0);
    EXPECT_EQ(play(4096, true), 0);
    ASSERT_TRUE(f.pull_until([&] { return f.session()->get_active_state() == 0; }));

    std::vector<mmf_dev_event> events;
    mmf_dev_event event{};
    while (queue->receive(&event, sizeof(event))) {
        events.push_back(event);
    }
    ASSERT_EQ(events.size(), 4u);
    const std::int32_t codes[] = {18, 19, 19, 21};
    for (std::size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(events[i].code, codes[i]) << i;
        EXPECT_EQ(events[i].sixteen_8, 16u);
        EXPECT_EQ(events[i].sixteen_12, 16u);
        EXPECT_EQ(events[i].error, i == 3 ? -10 : 0);
    }

    // Stop discards what the client has not read.
    EXPECT_EQ(f.send(25), 0);
    EXPECT_EQ(queue->count(), 1u);
    EXPECT_EQ(f.send(62), 0);
    EXPECT_EQ(queue->count(), 0u);
}

TEST(mmf_dev_underflow_test, a_client_that_stops_delivering_is_stopped_after_100_ms) {
    table_a_play f(true);
    const std::uint32_t first = f.request_buffer();
    EXPECT_EQ(f.send(25), 0);
    kernel::chunk *chunk = f.chunk_of(f.status(first));
    ASSERT_NE(chunk, nullptr);
    mem::ntimer &timing = f.client.machine.timing;
    // The first report made the chunk: it arms nothing.
    EXPECT_TRUE(timing.scheduled_events().empty());
    mmf_dev_fixture::fill(chunk, 4096);
    const std::uint32_t second = f.request_buffer();
    EXPECT_EQ(f.play(4096, false), 0);
    EXPECT_EQ(f.status(second), 0);
    ASSERT_EQ(timing.scheduled_events().size(), 1u);
    timing.advance_manually(timing.now() + service::mmf_underflow_delay_us - 1);
    EXPECT_EQ(f.status(f.error), request_pending);
    timing.advance_manually(timing.now() + 1);
    EXPECT_EQ(f.status(f.error), -10);
    EXPECT_EQ(f.session()->get_active_state(), 0);
}

TEST(mmf_dev_underflow_test, fires_on_the_timing_thread) {
    table_a_play f(true);
    f.client.machine.timing.reset();
    const std::uint32_t first = f.request_buffer();
    EXPECT_EQ(f.send(25), 0);
    kernel::chunk *chunk = f.chunk_of(f.status(first));
    ASSERT_NE(chunk, nullptr);
    f.request_buffer();
    EXPECT_EQ(f.play(4096, false), 0);
    EXPECT_TRUE(f.client.machine.wait_until([&] { return f.status(f.error) == -10; }));
}

TEST(mmf_dev_underflow_test, without_the_setting_no_event_type_exists) {
    table_a_play f(false);
    const std::uint32_t first = f.request_buffer();
    EXPECT_EQ(f.send(25), 0);
    ASSERT_NE(f.chunk_of(f.status(first)), nullptr);
    f.request_buffer();
    EXPECT_EQ(f.play(4096, false), 0);
    EXPECT_EQ(f.client.machine.timing.find_event_type(service::mmf_underflow_event_name), -1);
}

TEST(mmf_dev_record_test, captured_frames_land_in_the_chunk_byte_for_byte) {
    mmf_dev_fixture f(epoc94);
    EXPECT_EQ(f.initialize(0, mmf_dev_fixture::settings(3)), 0);
    const std::uint32_t rec = f.record(mmf_buffer_record_small{});
    const std::uint32_t pending = f.send_async(19, ipc_args(0, 0, rec, 0, des8_arg(2)));
    EXPECT_EQ(f.send(26), 0);
    // Recording prepares the chunk and its handle; the client hears when the buffer is full.
    EXPECT_EQ(f.status(pending), request_pending);
    kernel::chunk *chunk = f.session()->get_buffer_chunk();
    ASSERT_NE(chunk, nullptr);

    std::vector<std::int16_t> heard(2048);
    for (std::size_t i = 0; i < heard.size(); i++) {
        heard[i] = static_cast<std::int16_t>(i * 37 - 20000);
    }
    f.driver.push(heard.data(), heard.size());
    const std::int32_t handle = f.status(pending);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(f.chunk_of(handle), chunk);
    EXPECT_EQ(std::memcmp(chunk->host_base(), heard.data(), heard.size() * 2), 0);
    EXPECT_EQ(f.read_record<mmf_buffer_record_small>(rec).chunk_changed, 1u);

    // The next buffer goes into the same chunk.
    const std::uint32_t next = f.send_async(19, ipc_args(0, 0, rec, 0, des8_arg(2)));
    EXPECT_EQ(f.send(28), 0);
    for (std::int16_t &sample : heard) {
        sample = static_cast<std::int16_t>(~sample);
    }
    f.driver.push(heard.data(), heard.size());
    EXPECT_EQ(f.status(next), 0);
    EXPECT_EQ(std::memcmp(chunk->host_base(), heard.data(), heard.size() * 2), 0);
}

TEST(mmf_dev_record_test, a_buffer_queued_for_a_replaced_chunk_is_dropped) {
    mmf_dev_fixture f(epoc94);
    EXPECT_EQ(f.initialize(0, mmf_dev_fixture::settings(3)), 0);
    const std::uint32_t rec = f.record(mmf_buffer_record_small{});
    const std::uint32_t pending = f.send_async(19, ipc_args(0, 0, rec, 0, des8_arg(2)));
    EXPECT_EQ(f.send(26), 0);
    kernel::chunk *old_chunk = f.session()->get_buffer_chunk();
    ASSERT_NE(old_chunk, nullptr);
    // A larger buffer before the first one is full: the next record data brings a new chunk,
    // while the stream still holds the buffer queued for the old one.
    EXPECT_EQ(f.send(6, ipc_args(0, f.record(mmf_dev_fixture::settings(0, 0, {0x20, 2, 2, 0})), 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(f.send(28), 0);
    kernel::chunk *new_chunk = f.session()->get_buffer_chunk();
    ASSERT_NE(new_chunk, old_chunk);
    std::vector<std::int16_t> heard(2048, 0x1234);
    f.driver.push(heard.data(), heard.size() / 2);
    EXPECT_EQ(f.chunk_of(f.status(pending)), new_chunk);
    const std::vector<std::uint8_t> zero(new_chunk->committed(), 0);
    EXPECT_EQ(std::memcmp(new_chunk->host_base(), zero.data(), zero.size()), 0);
}

TEST(mmf_dev_record_test, a_record_descriptor_too_small_for_the_layout_is_refused) {
    mmf_dev_fixture f(epoc94);
    EXPECT_EQ(f.initialize(0, mmf_dev_fixture::settings(3)), 0);
    // 12 bytes of descriptor and a guard right after them.
    std::uint8_t bytes[16];
    std::memset(bytes, 0xEE, sizeof(bytes));
    const std::uint32_t rec = f.record(bytes, sizeof(bytes), 12);
    EXPECT_EQ(f.send(19, ipc_args(0, 0, rec, 0, des8_arg(2))), -6);
    EXPECT_EQ(f.send(26), 0);
    const std::vector<std::uint8_t> after = f.raw_data(rec, sizeof(bytes));
    EXPECT_EQ(std::memcmp(after.data(), bytes, sizeof(bytes)), 0);
}

TEST(mmf_dev_state_test, a_saved_cycle_comes_back) {
    table_a_play f;
    const std::uint32_t first = f.request_buffer();
    EXPECT_EQ(f.send(25), 0);
    kernel::chunk *chunk = f.chunk_of(f.status(first));
    ASSERT_NE(chunk, nullptr);
    mmf_dev_fixture::fill(chunk, 4096);
    EXPECT_EQ(f.play(4096, false), 0);
    const std::uint32_t pending = f.request_buffer();
    EXPECT_EQ(f.status(pending), request_pending);
    f.session()->get_stream()->samples_played_ = 777;
    f.session()->get_stream()->samples_copied_ = 778;

    kernel::state_archive saved;
    f.session()->do_state(saved);
    // The cycle ends, and the settings change.
    EXPECT_EQ(f.send(29), 0);
    mmf_dev_settings s{};
    s.volume = 2;
    EXPECT_EQ(f.send(9, ipc_args(0, f.record(s), 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(f.session()->get_buffer_chunk(), nullptr);
    EXPECT_FALSE(f.session()->get_stream()->is_playing());

    saved.loading = true;
    f.session()->do_state(saved);
    EXPECT_EQ(f.session()->get_active_state(), 1);
    EXPECT_EQ(f.session()->get_volume(), 5u);
    EXPECT_EQ(f.session()->get_buffer_chunk(), chunk);
    EXPECT_TRUE(f.session()->get_stream()->is_playing());
    EXPECT_EQ(f.session()->get_stream()->samples_played_.load(), 777u);
    EXPECT_EQ(f.session()->get_stream()->samples_copied_.load(), 778u);
    EXPECT_EQ(f.session()->get_stream()->format(), drivers::pcm_format_s16);
    // The restored buffer notification is completed by the next report, in the same chunk.
    EXPECT_EQ(f.play(4096, false), 0);
    EXPECT_EQ(f.status(pending), 0);
    EXPECT_EQ(f.buffer_info().chunk_changed, 0u);
}

TEST(comm_server_name_test, by_os_version) {
    EXPECT_EQ(epoc::get_comm_server_name_by_epocver(6), "CommServer");
    EXPECT_EQ(epoc::get_comm_server_name_by_epocver(7), "CommServer");
    EXPECT_EQ(epoc::get_comm_server_name_by_epocver(8), "!CommServer");
    EXPECT_EQ(epoc::get_comm_server_name_by_epocver(13), "!CommServer");
}
