// The guest PCM stream calls on the real dispatcher with a deterministic audio driver: handles,
// bad handles, the volume and stop answers, whole-range checks of the buffer argument, a buffer
// copied while the emulator thread holds the kernel lock, recorded buffers copied into guest
// memory, handles freed by a process's exit and a snapshot round trip.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dispatch/audio/dsp_epoc_stream.h"
#include "dispatch/audio/stream_calls.h"
#include "dispatch_fixture.h"
#include "support/allocation_watch.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "kernel/semaphore.h"
#include "support/fake_audio_driver.h"

using namespace ulmaro;

ULMARO_ALLOCATION_WATCH_OPERATORS()

namespace {

constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

struct other_medium final : dispatch::dsp_medium {
    using dsp_medium::dsp_medium;
    std::uint32_t max_volume() const override { return 10; }
    void set_volume(std::uint32_t) override {}
    void save_state(dispatch::dsp_medium_state &) override {}
    void restore_state(const dispatch::dsp_medium_state &, drivers::audio_driver *) override {}
    void stop() override {}
};

struct stream_calls_test : ::testing::Test {
    explicit stream_calls_test(epocver version = epoc94)
        : m("stream_calls", version) {
        m.sys()->set_audio_driver(&driver);
    }
    ~stream_calls_test() override {
        const std::lock_guard guard(m.d->get_media().mutex);
        m.d->get_media().media.clear();
    }

    std::int32_t call(std::uint32_t number, std::initializer_list<std::uint32_t> args) {
        m.call_with(number, args);
        return static_cast<std::int32_t>(m.cpu()->get_reg(0));
    }
    std::uint32_t create(std::uint32_t number = 0x40) { return static_cast<std::uint32_t>(call(number, {0})); }
    std::shared_ptr<dispatch::dsp_epoc_stream> object(std::uint32_t handle) {
        const std::lock_guard guard(m.d->get_media().mutex);
        return std::static_pointer_cast<dispatch::dsp_epoc_stream>(m.d->get_media().find(handle));
    }
    void write_guest(std::uint32_t address, const std::vector<std::int16_t> &samples) {
        ASSERT_TRUE(m.pr->get_memory().write(address, samples.data(), static_cast<std::uint32_t>(samples.size() * 2)));
    }
    std::int32_t signals() { return m.thr->get_request_semaphore()->count(); }

    test::fake_audio_driver driver;
    test::dispatch_machine m;
};

struct stream_calls_eka1_test : stream_calls_test {
    stream_calls_eka1_test()
        : stream_calls_test(epoc6) {}
};

}  // namespace

TEST_F(stream_calls_test, handles_are_reused_and_bad_ones_refused) {
    EXPECT_EQ(create(), 1u);
    EXPECT_EQ(create(0x4a), 2u);
    EXPECT_EQ(call(0x4b, {1}), 0);
    EXPECT_EQ(create(), 1u) << "the first free entry";
    EXPECT_EQ(m.d->get_media().media.size(), 2u);

    {
        const std::lock_guard guard(m.d->get_media().mutex);
        m.d->get_media().add(
            std::make_shared<other_medium>(&m.d->get_media(), dispatch::dsp_medium_kind::player, 0));
    }
    for (const std::uint32_t bad : {0u, 3u, 4u, 99u}) {
        SCOPED_TRACE(bad);
        for (const std::uint32_t number : {0x41u, 0x43u, 0x44u, 0x48u, 0x4bu, 0x4du, 0x52u, 0x53u}) {
            EXPECT_EQ(call(number, {bad, m.data, 2}), dispatch::media_error_bad_handle) << number;
        }
    }
}

TEST_F(stream_calls_test, volume_format_counters_and_argument_ranges) {
    const std::uint32_t h = create();
    EXPECT_EQ(call(0x48, {h}), 10);
    EXPECT_EQ(call(0x47, {h, 11}), dispatch::media_error_argument);
    EXPECT_EQ(call(0x47, {h, 10}), 0);
    EXPECT_EQ(call(0x47, {h, 4}), 0);
    EXPECT_EQ(call(0x4c, {h}), 4);
    EXPECT_EQ(call(0x46, {h, 0x11111111}), dispatch::media_error_not_supported);
    EXPECT_EQ(call(0x46, {h, drivers::amr_format}), 0);
    EXPECT_EQ(call(0x51, {h, m.data}), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(m.word(m.data)), drivers::amr_format);
    EXPECT_EQ(call(0x51, {h, 0}), dispatch::media_error_argument);
    EXPECT_EQ(call(0x4f, {h, 0}), dispatch::media_error_argument);
    EXPECT_EQ(call(0x46, {h, drivers::pcm_format_s16}), 0);

    EXPECT_EQ(call(0x42, {h, 8000, 1}), 0);
    EXPECT_EQ(call(0x43, {h}), 0);
    // Writes of less than a sample queue nothing.
    EXPECT_EQ(call(0x41, {h, m.data, 0}), 0);
    EXPECT_EQ(call(0x41, {h, m.data, 1}), 0);
    write_guest(m.data, std::vector<std::int16_t>(800, 100));
    EXPECT_EQ(call(0x41, {h, m.data, 1600}), 0);
    // The buffer runs past the end of the process's data: refused whole, nothing queued; at
    // 0xFFFFFF00 bytes, before the host takes memory of that size.
    EXPECT_EQ(call(0x41, {h, m.data + 0x3F00, 0x200}), dispatch::media_error_argument);
    {
        const test::allocation_watch watch;
        EXPECT_EQ(call(0x41, {h, m.data + 0x3F00, 0xFFFFFF00}), dispatch::media_error_argument);
        EXPECT_LT(watch.largest(), std::size_t{1} << 20);
    }
    driver.pull(1000);
    // A 64-bit count at 4 mod 8 is written whole; one that crosses the data's end is refused.
    EXPECT_EQ(call(0x4f, {h, m.data + 0xC}), 0);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(m.pr->get_memory().read_value(m.data + 0xC, bytes));
    EXPECT_EQ(bytes, 1600u);
    EXPECT_EQ(call(0x4f, {h, m.data + 0x3FFC}), dispatch::media_error_argument);
    EXPECT_EQ(call(0x50, {h, m.data + 8}), 0);
    ASSERT_TRUE(m.pr->get_memory().read_value(m.data + 8, bytes));
    EXPECT_EQ(bytes, 100000u);
    EXPECT_EQ(call(0x53, {h}), 0);
    EXPECT_EQ(object(h)->stream().samples_played(), 0u);
    EXPECT_EQ(call(0x44, {h}), 0);
}

TEST_F(stream_calls_eka1_test, stop_answers_one_on_early_versions) {
    const std::uint32_t h = create();
    EXPECT_EQ(call(0x43, {h}), 0);
    EXPECT_EQ(call(0x44, {h}), 1);
}

TEST_F(stream_calls_test, a_buffer_copied_under_the_kernel_lock_completes_once_at_the_next_dispatch) {
    const std::uint32_t h = create();
    call(0x42, {h, 8000, 1});
    call(0x43, {h});
    write_guest(m.data + 0x100, std::vector<std::int16_t>(2048, 5));
    ASSERT_EQ(call(0x41, {h, m.data + 0x100, 4096}), 0);
    const std::uint32_t status = m.pending_status(0);
    ASSERT_EQ(call(0x49, {h, status}), 0);
    const std::int32_t before = signals();
    {
        // The emulator thread is busy: the audio thread hands the handle over.
        const std::lock_guard guard(m.kern().lock());
        std::thread audio([this] {
            for (int i = 0; i < 3; i++) {
                driver.pull(100);
            }
        });
        audio.join();
    }
    EXPECT_EQ(m.word(status), request_pending);
    call(0x48, {h});
    EXPECT_EQ(m.word(status), 0);
    EXPECT_EQ(signals(), before + 1);
    call(0x48, {h});
    EXPECT_EQ(signals(), before + 1) << "once";

    // With the kernel lock free the audio thread completes it itself; a cancel finds nothing.
    write_guest(m.data + 0x100, std::vector<std::int16_t>(2048, 5));
    ASSERT_EQ(call(0x41, {h, m.data + 0x100, 4096}), 0);
    const std::uint32_t second = m.pending_status(8);
    ASSERT_EQ(call(0x49, {h, second}), 0);
    std::thread audio([this] {
        for (int i = 0; i < 20; i++) {
            driver.pull(100);
        }
    });
    audio.join();
    EXPECT_EQ(m.word(second), 0);
    EXPECT_EQ(call(0x52, {h}), 0);

    const std::uint32_t third = m.pending_status(16);
    ASSERT_EQ(call(0x49, {h, third}), 0);
    EXPECT_EQ(call(0x52, {h}), 0);
    EXPECT_EQ(m.word(third), dispatch::media_error_cancel);
}

TEST_F(stream_calls_test, recorded_buffers_reach_guest_memory_under_the_kernel_lock) {
    const std::uint32_t h = create(0x4a);
    ASSERT_EQ(call(0x42, {h, 8000, 1}), 0);
    ASSERT_EQ(call(0x43, {h}), 0);
    ASSERT_EQ(call(0x41, {h, m.data + 0x100, 320}), 0);
    ASSERT_EQ(call(0x41, {h, m.data + 0x300, 320}), 0);
    EXPECT_EQ(call(0x41, {h, m.data + 0x3F80, 0x100}), dispatch::media_error_argument);
    const std::uint32_t status = m.pending_status(0);
    ASSERT_EQ(call(0x49, {h, status}), 0);
    std::vector<std::int16_t> captured(400);
    for (std::size_t i = 0; i < captured.size(); i++) {
        captured[i] = static_cast<std::int16_t>(i * 3 + 1);
    }
    {
        const std::lock_guard guard(m.kern().lock());
        std::thread audio([&] { driver.push(captured.data(), captured.size()); });
        audio.join();
        std::vector<std::int16_t> untouched(160);
        ASSERT_TRUE(m.pr->get_memory().read(m.data + 0x100, untouched.data(), 320));
        EXPECT_EQ(untouched[0], 0) << "nothing is written while the emulator thread runs";
    }
    call(0x48, {h});
    EXPECT_EQ(m.word(status), 0);
    std::vector<std::int16_t> first(160);
    ASSERT_TRUE(m.pr->get_memory().read(m.data + 0x100, first.data(), 320));
    EXPECT_EQ(first, std::vector<std::int16_t>(captured.begin(), captured.begin() + 160));
}

TEST_F(stream_calls_test, a_dying_process_frees_its_handles) {
    const std::uint32_t h = create();
    call(0x43, {h});
    std::weak_ptr<dispatch::dsp_epoc_stream> kept = object(h);
    m.d->on_process_killed(m.pr);
    EXPECT_EQ(call(0x48, {h}), dispatch::media_error_bad_handle);
    EXPECT_FALSE(kept.expired()) << "stopped at the next loop slice";
    m.d->process_pending();
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(driver.output_count(), 0u) << "its host stream went with it";
}

TEST_F(stream_calls_test, a_snapshot_brings_the_stream_back) {
    const std::uint32_t h = create();
    call(0x46, {h, drivers::amr_format});
    call(0x42, {h, 16000, 1});
    call(0x47, {h, 5});
    call(0x43, {h});
    const std::uint32_t status = m.pending_status(0);
    call(0x49, {h, status});
    object(h)->stream().samples_played_ = 1234;
    const auto snap = m.snapshot();

    call(0x46, {h, drivers::pcm_format_s16});
    call(0x42, {h, 44100, 2});
    call(0x47, {h, 9});
    call(0x44, {h});
    call(0x53, {h});
    m.load(*snap);

    drivers::dsp_stream &s = object(h)->stream();
    EXPECT_EQ(s.format(), drivers::amr_format);
    EXPECT_EQ(s.sample_rate(), 16000u);
    EXPECT_EQ(s.channels(), 1u);
    EXPECT_EQ(call(0x4c, {h}), 5);
    EXPECT_TRUE(s.is_playing());
    EXPECT_EQ(s.samples_played(), 1234u);
    EXPECT_EQ(object(h)->notification.sts, status);
    ASSERT_GE(driver.output_count(), 1u);
    EXPECT_FLOAT_EQ(driver.output(driver.output_count() - 1)->get_volume(), 0.5f);
}
