// The guest PCM stream calls on the real dispatcher with a deterministic audio driver: handles,
// bad handles, the volume and stop answers, whole-range checks of the buffer argument, a buffer
// copied while the emulator thread holds the kernel lock, recorded buffers copied into guest
// memory, handles freed by a process's exit, a snapshot round trip, and a process other than
// the stream's owner writing to it (the rest of a write waiting for the ring to drain) or
// queueing buffers to record into.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dispatch/audio/dsp_epoc_stream.h"
#include "dispatch/audio/stream_calls.h"
#include "dispatch_fixture.h"
#include "support/allocation_watch.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "drivers/audio/backend/dsp_shared/dsp_output_stream_shared.h"
#include "kernel/chunk.h"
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
    void restore_state(const dispatch::dsp_medium_state &, drivers::audio_driver *, dispatch::ended_requests &) override {}
    void stop(dispatch::ended_requests &) override {}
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

namespace {

// A stream owned by the fixture's process (A) and written by a second process (B) whose data
// lies at the same address as A's, with other bytes: nothing waits past the ring, so the part of
// a write the ring has no room for is read from the guest again as the ring drains.
struct two_writer_stream_test : stream_calls_test {
    two_writer_stream_test() {
        driver.waiting_audio().set_limit(0);
        other = test::make_guest_process(m.kern(), "writer");
        other_data = test::make_guest_data(m.kern(), other, 0x4000);
        other_thr = m.kern().create<kernel::thread>(m.kern().get_memory_system(), m.kern().get_ntimer(), other,
            kernel::local_access, "writer", 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
        h = create();
        call(0x42, {h, 8000, 1});
        call(0x43, {h});
    }

    // Fills the data of both processes with distinct samples; the ones of each, by process.
    void fill(std::mt19937 &rng) {
        for (kernel::process *pr : {m.pr, other}) {
            std::vector<std::int16_t> &samples = pr == m.pr ? owner_samples : other_samples;
            samples.resize(0x2000);
            for (std::int16_t &sample : samples) {
                // Odd in A, even in B: a sample read from the wrong process never matches; none is
                // 0, the silence an empty ring plays.
                sample = static_cast<std::int16_t>(pr == m.pr ? (rng() & 0x7FFE) | 1 : (rng() & 0x7FFC) | 2);
            }
            ASSERT_TRUE(pr->get_memory().write(m.data, samples.data(), 0x4000));
        }
    }
    void switch_to(kernel::thread *thr) {
        const std::lock_guard guard(m.kern().lock());
        m.kern().get_thread_scheduler()->switch_context(m.kern().current_thread(), thr);
    }
    // Writes `size` bytes from `offset` of the data to the stream (or queues them to be filled)
    // as the thread's process.
    std::int32_t write_as(kernel::thread *thr, std::uint32_t offset, std::uint32_t size, std::uint32_t stream = 0) {
        switch_to(thr);
        return call(0x41, {stream ? stream : h, m.data + offset, size});
    }
    // Fills the ring with host samples up to `room` samples from full.
    void fill_ring(std::size_t room) {
        std::vector<std::int16_t> host(drivers::dsp_output_stream_shared::ring_capacity - room, 3);
        ASSERT_TRUE(object(h)->output()->write(reinterpret_cast<const std::uint8_t *>(host.data()),
            static_cast<std::uint32_t>(host.size() * 2)));
        played_expected = host;
    }
    // With A's request for the buffer-copied notification pending and room for 100 samples in
    // the ring, B writes 0x1000 samples; the address of A's request status.
    std::uint32_t write_leaving_a_rest(unsigned seed) {
        std::mt19937 rng(seed);
        fill(rng);
        const std::uint32_t status = m.pending_status(0x3F00);
        EXPECT_EQ(call(0x49, {h, status}), 0);
        fill_ring(100);
        EXPECT_EQ(write_as(other_thr, 0, 0x2000), 0);
        return status;
    }
    // Drains `frames` samples on an audio thread, as the host stream would.
    void drain(std::size_t frames) {
        std::thread audio([&] { driver.pull(frames, &played); });
        audio.join();
    }

    kernel::process *other = nullptr;
    std::uint32_t other_data = 0;
    kernel::thread *other_thr = nullptr;
    std::uint32_t h = 0;
    std::vector<std::int16_t> owner_samples;
    std::vector<std::int16_t> other_samples;
    std::vector<std::int16_t> played;
    std::vector<std::int16_t> played_expected;
};

}  // namespace

TEST_F(two_writer_stream_test, the_rest_of_a_write_is_read_from_the_process_that_wrote_it) {
    ASSERT_EQ(other_data, m.data) << "the processes' data lie at the same address";
    const std::uint32_t status = write_leaving_a_rest(1);
    EXPECT_EQ(write_as(other_thr, 0, 2), dispatch::media_error_not_ready) << "the rest waits";
    while (played.size() < drivers::dsp_output_stream_shared::ring_capacity + 0x1000 + 100) {
        drain(4096);
    }
    played_expected.insert(played_expected.end(), other_samples.begin(), other_samples.begin() + 0x1000);
    ASSERT_GE(played.size(), played_expected.size());
    EXPECT_TRUE(std::equal(played_expected.begin(), played_expected.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + played_expected.size(), played.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(m.word(status), 0);
}

TEST_F(two_writer_stream_test, a_rest_whose_writer_exited_is_dropped_and_the_request_fails) {
    const std::uint32_t status = write_leaving_a_rest(2);
    switch_to(m.thr);
    {
        const std::lock_guard guard(m.kern().lock());
        other->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    }
    while (played.size() < drivers::dsp_output_stream_shared::ring_capacity + 0x1000) {
        drain(4096);
    }
    // What the ring took at the write plays; the rest is never read from anywhere.
    played_expected.insert(played_expected.end(), other_samples.begin(), other_samples.begin() + 100);
    EXPECT_TRUE(std::equal(played_expected.begin(), played_expected.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + played_expected.size(), played.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(m.word(status), dispatch::media_error_general);
    EXPECT_EQ(write_as(m.thr, 0, 4), 0) << "nothing waits any more";
}

TEST_F(two_writer_stream_test, a_rest_whose_buffer_was_unmapped_is_dropped_and_the_request_fails) {
    auto *chunk = m.kern().create<kernel::chunk>(m.kern().get_memory_system(), other, "buffer", 0, 0x4000, 0x4000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t buffer = chunk->base(other);
    std::mt19937 rng(4);
    fill(rng);
    ASSERT_TRUE(other->get_memory().write(buffer, other_samples.data(), 0x4000));
    const std::uint32_t status = m.pending_status(0x3F00);
    EXPECT_EQ(call(0x49, {h, status}), 0);
    fill_ring(100);
    switch_to(other_thr);
    EXPECT_EQ(call(0x41, {h, buffer, 0x2000}), 0);
    switch_to(m.thr);
    {
        const std::lock_guard guard(m.kern().lock());
        ASSERT_TRUE(chunk->adjust(0)) << "the buffer is unmapped";
    }
    while (played.size() < drivers::dsp_output_stream_shared::ring_capacity + 0x1000) {
        drain(4096);
    }
    // What the ring took at the write plays; the rest is never read.
    played_expected.insert(played_expected.end(), other_samples.begin(), other_samples.begin() + 100);
    EXPECT_TRUE(std::equal(played_expected.begin(), played_expected.end(), played.begin()));
    EXPECT_EQ(m.word(status), dispatch::media_error_general) << "a write that did not play whole";
    EXPECT_EQ(write_as(m.thr, 0, 4), 0) << "nothing waits any more";
}

TEST_F(two_writer_stream_test, interleaved_writes_of_two_processes_play_each_writers_bytes_in_order) {
    for (const unsigned seed : {3u, 17u, 2027u, 90001u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        fill(rng);
        call(0x44, {h});
        call(0x43, {h});
        played.clear();
        played_expected.clear();
        // The ring nearly full, so that most writes leave a rest.
        fill_ring(std::uniform_int_distribution<std::size_t>(0, 5000)(rng));
        for (int step = 0; step < 120; step++) {
            const bool by_owner = rng() & 1;
            const std::uint32_t first = std::uniform_int_distribution<std::uint32_t>(0, 0x1FFF)(rng);
            const std::uint32_t size = std::uniform_int_distribution<std::uint32_t>(0, (0x2000 - first) * 2)(rng);
            std::int32_t answer = 0;
            while ((answer = write_as(by_owner ? m.thr : other_thr, first * 2, size)) ==
                   dispatch::media_error_not_ready) {
                drain(std::uniform_int_distribution<std::size_t>(1, 3000)(rng));
            }
            ASSERT_EQ(answer, 0);
            const std::vector<std::int16_t> &from = by_owner ? owner_samples : other_samples;
            played_expected.insert(played_expected.end(), from.begin() + first, from.begin() + first + size / 2);
            if (rng() % 3 == 0) {
                drain(std::uniform_int_distribution<std::size_t>(1, 6000)(rng));
            }
        }
        while (object(h)->output()->has_queued_data()) {
            drain(4096);
        }
        // The ring may run empty between writes, and between the parts of one: it plays silence
        // then, which is no sample of any write.
        std::erase(played, std::int16_t{0});
        ASSERT_EQ(played.size(), played_expected.size());
        const auto mismatch = std::mismatch(played_expected.begin(), played_expected.end(), played.begin());
        EXPECT_TRUE(mismatch.first == played_expected.end()) << "first wrong sample at " << (mismatch.first - played_expected.begin());
    }
}

TEST_F(two_writer_stream_test, recorded_buffers_are_written_into_the_process_that_queued_them) {
    const std::uint32_t in = create(0x4a);
    ASSERT_EQ(call(0x42, {in, 8000, 1}), 0);
    ASSERT_EQ(call(0x43, {in}), 0);
    const std::vector<std::int16_t> owners(160, 0x1111);
    const std::vector<std::int16_t> writers(160, 0x2222);
    for (const std::uint32_t offset : {0x100u, 0x300u, 0x500u, 0x700u, 0x900u}) {
        ASSERT_TRUE(m.pr->get_memory().write(m.data + offset, owners.data(), 320));
        ASSERT_TRUE(other->get_memory().write(m.data + offset, writers.data(), 320));
    }
    std::vector<std::int16_t> captured(160 * 5);
    for (std::size_t i = 0; i < captured.size(); i++) {
        captured[i] = static_cast<std::int16_t>(i * 5 + 7);
    }
    const auto record = [&](std::size_t buffer) {
        std::thread audio([&] { driver.push(captured.data() + buffer * 160, 160); });
        audio.join();
    };
    const auto at = [&](kernel::process *pr, std::uint32_t offset) {
        std::vector<std::int16_t> samples(160);
        EXPECT_TRUE(pr->get_memory().read(m.data + offset, samples.data(), 320));
        return samples;
    };
    const auto recorded = [&](std::size_t buffer) {
        return std::vector<std::int16_t>(captured.begin() + buffer * 160, captured.begin() + (buffer + 1) * 160);
    };

    ASSERT_EQ(write_as(other_thr, 0x100, 320, in), 0);
    ASSERT_EQ(write_as(m.thr, 0x300, 320, in), 0);
    record(0);
    record(1);
    EXPECT_EQ(at(other, 0x100), recorded(0));
    EXPECT_EQ(at(m.pr, 0x100), owners) << "the owner's memory at the reader's address";
    EXPECT_EQ(at(m.pr, 0x300), recorded(1));

    // A buffer whose reader exited is dropped; the next one still reaches its own buffer.
    ASSERT_EQ(write_as(other_thr, 0x500, 320, in), 0);
    ASSERT_EQ(write_as(m.thr, 0x700, 320, in), 0);
    {
        const std::lock_guard guard(m.kern().lock());
        other->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    }
    record(2);
    record(3);
    EXPECT_EQ(at(m.pr, 0x500), owners);
    EXPECT_EQ(at(m.pr, 0x700), recorded(3));

    // A stop drops what was queued: the buffer queued after the restart takes the next audio.
    ASSERT_EQ(write_as(m.thr, 0x100, 320, in), 0);
    ASSERT_EQ(call(0x44, {in}), 0);
    ASSERT_EQ(call(0x43, {in}), 0);
    ASSERT_EQ(write_as(m.thr, 0x900, 320, in), 0);
    record(4);
    EXPECT_EQ(at(m.pr, 0x100), owners);
    EXPECT_EQ(at(m.pr, 0x900), recorded(4));
}
