// The external sound driver: its format records, opening the shared chunk and the host stream,
// play requests drained by the audio thread, notifications, pausing and closing. The audio thread
// is a fake driver's: pulled by hand, or by a thread of its own for the race checks.

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "drivers/audio/audio_driver.h"
#include "fake_system_port.h"
#include "kernel/chunk.h"
#include "ldd/ext_sound/ext_sound.h"

using namespace ulmaro;

namespace {

// Plays the guest and the host's audio thread around one ext_sound_channel. The fixture writes
// records into the client's page and passes their addresses to do_control or do_request. Opening
// makes the channel ask fake_audio for a stream, and `last` then lets the test call that stream's
// callback. Samples go from the shared chunk through a play request to the callback's output,
// while results come back through status words and the rewritten record. A play can only succeed
// after an open, which also supplies the chunk address that play uses.
class fake_audio;

// A host stream that the test pulls by hand, or that a thread of its own pulls while it plays.
class fake_output : public drivers::audio_output_stream {
public:
    // `threaded` and `start_ok` are copied when the stream is made, so changing the flags on
    // fake_audio affects only streams made later.
    fake_output(drivers::audio_driver *driver, std::uint32_t rate, std::uint8_t channels,
        drivers::audio_data_callback callback, bool threaded, bool start_ok)
        : audio_output_stream(driver, rate, channels)
        , callback(std::move(callback))
        , threaded(threaded)
        , start_ok(start_ok) {}
    // The puller uses this object's callback and flags, so it has to be joined before the members
    // go. Destroying a std::thread that is still joinable would also terminate the program.
    ~fake_output() override {
        unregister_volume_callback();
        stop_thread();
    }

    bool start() override {
        // Counts attempts, including those that start_ok makes fail.
        starts++;
        if (!start_ok) {
            return false;
        }
        paused = false;
        playing = true;
        // A start after a pause finds the puller still running and only clears `paused`. Assigning
        // a new thread over a joinable one would terminate the program.
        if (threaded && !puller.joinable()) {
            // stop_thread leaves this true, so it has to be cleared before the new thread first
            // tests it.
            quit = false;
            puller = std::thread([this] {
                std::vector<std::int16_t> samples(64 * channels());
                while (!quit) {
                    // Pausing skips the callback but keeps the thread alive. A callback already
                    // under way can still finish after pause() has returned.
                    if (!paused) {
                        this->callback(samples.data(), 64);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
        }
        return true;
    }
    bool stop() override {
        stops++;
        // Joins the puller, so no callback of its own is running once stop returns.
        stop_thread();
        playing = false;
        return true;
    }
    void pause() override { paused = true; }
    bool is_playing() override { return playing; }
    bool is_paused() override { return paused; }
    bool set_volume(float v) override {
        volume = v;
        return true;
    }
    float get_volume() override { return volume; }
    // Gives no position, so the byte counts the tests expect cannot come from the stream.
    bool current_frame_position(std::uint64_t *) override { return false; }

    // The audio thread's call, made by the test.
    std::vector<std::int16_t> pull(std::size_t frames) {
        // The filler is neither silence nor a sample the tests play, so anything the callback
        // leaves unwritten shows up in the comparison.
        std::vector<std::int16_t> samples(frames * channels(), 0x7777);
        // The callback has to report every frame asked for, even when the play data runs out part
        // way.
        EXPECT_EQ(callback(samples.data(), frames), frames);
        return samples;
    }

    drivers::audio_data_callback callback;
    bool threaded;
    bool start_ok;
    // Atomic because the test's thread writes it while the puller reads it; `playing` is not
    // touched by the puller.
    std::atomic<bool> paused = false;
    bool playing = false;
    float volume = 0;
    int starts = 0;
    int stops = 0;

private:
    void stop_thread() {
        // Set before the join, or the loop would never end. With no thread started, joinable() is
        // false and this does nothing more.
        quit = true;
        if (puller.joinable()) {
            puller.join();
        }
    }

    std::atomic<bool> quit = false;
    std::thread puller;
};

class fake_audio : public drivers::audio_driver {
public:
    fake_audio()
        : audio_driver(100, drivers::midi_player_tsf) {}

    std::unique_ptr<drivers::audio_output_stream> new_output_stream(std::uint32_t rate, std::uint8_t channels,
        drivers::audio_data_callback callback) override {
        if (refuse_stream) {
            return nullptr;
        }
        auto made = std::make_unique<fake_output>(this, rate, channels, std::move(callback), threaded, start_ok);
        // A plain pointer to a stream the caller owns: it dangles once that stream is destroyed,
        // and a refused request leaves the old value in place.
        last = made.get();
        return made;
    }
    std::unique_ptr<drivers::audio_input_stream> new_input_stream(std::uint32_t, std::uint8_t,
        drivers::audio_data_callback) override {
        return nullptr;
    }
    // Differs from the 8000 Hz that the fixture opens with, so a stream made at the native rate
    // would fail the rate check.
    std::uint32_t native_sample_rate() override { return 44100; }

    bool refuse_stream = false;
    bool start_ok = true;
    bool threaded = false;
    fake_output *last = nullptr;
};

enum : std::int32_t {
    get_caps = 0,
    get_config = 1,
    set_config = 2,
    open_channel = 3,
    close_channel = 4,
    pause_stream = 5,
    resume = 6,
    bytes_played = 7,
    // a1 picks the request to cancel: 0 for the play, 1 for the notification.
    cancel = 0x7FFFFFFF,
};

using words5 = std::array<std::uint32_t, 5>;
// Comparing raw words checks the order of the fields as well as their values. The record must not
// be larger than the five words, or the copy would run past the array.
words5 words_of(const ldd::ext_sound_format &format) {
    words5 out{};
    std::memcpy(out.data(), &format, sizeof(format));
    return out;
}

// Offsets into the client's 0x1000-byte page. They keep clear of each other and of 0x800, the
// default status word, so both kinds of request can be pending at once.
constexpr std::uint32_t format_at = 0x100;
constexpr std::uint32_t record_at = 0x200;
constexpr std::uint32_t notify_status_at = 0x900;

struct ext_sound_fixture {
    ext_sound_fixture()
        : client(sys.machine) {
        sys.uiq3 = true;
        sys.audio = &audio;
        channel = std::make_unique<ldd::ext_sound_channel>(sys.machine.kern.get(), &sys, 0);
    }
    ~ext_sound_fixture() {
        // As the kernel does before it deletes a channel.
        channel->destroy();
        channel.reset();
    }

    std::int32_t control(std::int32_t opcode, std::uint32_t a1 = 0) {
        return channel->do_control(client.thr, opcode, a1, 0);
    }
    // The record goes through guest memory and stays there after a refusal, until something
    // overwrites it.
    std::int32_t configure(ldd::ext_sound_format format) {
        client.write(client.base + format_at, format);
        return control(set_config, client.base + format_at);
    }
    ldd::ext_sound_buffer_record record() { return client.read<ldd::ext_sound_buffer_record>(client.base + record_at); }
    // Opens with 2 channels and a buffer of `size` bytes at 8 kHz.
    void open(std::uint32_t size = 4096) {
        // A failed ASSERT leaves only this helper: the test goes on, with chunk_address unchanged.
        ASSERT_EQ(configure({1, 1, 2, size, 0}), 0);
        ASSERT_EQ(control(open_channel, client.base + record_at), 0);
        chunk_address = record().address;
    }
    // Writes the samples at the start of the chunk and asks to play `length` bytes.
    void play(const std::vector<std::int16_t> &samples, std::uint32_t length, bool notify_drain = false,
        std::uint32_t address = 0) {
        // Writes all the samples whatever `length` says, so a test can ask for a length that does
        // not match them.
        client.pr->get_memory().write(chunk_address, samples.data(), static_cast<std::uint32_t>(samples.size() * 2));
        ldd::ext_sound_buffer_record asked{};
        // Address 0 stands for the start of the chunk, so this helper cannot ask for a play at
        // address 0.
        asked.address = address ? address : chunk_address;
        asked.length = length;
        asked.notify_drain = notify_drain;
        client.write(client.base + record_at, asked);
        // The call returns 0 even for the plays refused below; the outcome is in the status word.
        EXPECT_EQ(channel->do_request(client.request(), 0, client.base + record_at, 0), 0);
    }
    void notify() { EXPECT_EQ(channel->do_request(client.request(notify_status_at), 1, 0, 0), 0); }

    // The order matters: `client` is built on sys.machine, and `audio` is destroyed after `sys`,
    // which holds a plain pointer to it.
    fake_audio audio;
    test::fake_system_port sys;
    test::driver_client client;
    std::unique_ptr<ldd::ext_sound_channel> channel;
    std::uint32_t chunk_address = 0;
};

}  // namespace

TEST(ext_sound, format_records_and_configuration) {
    ext_sound_fixture f;
    ASSERT_EQ(f.control(get_caps, f.client.base + format_at), 0);
    const auto caps = f.client.read<ldd::ext_sound_format>(f.client.base + format_at);
    // 0x1FF has bits 0 to 8 set, one for each of the nine rates listed below. 16 and 65536 are the
    // smallest and largest buffers that the cases accept.
    EXPECT_EQ(words_of(caps), (words5{1, 0x1FF, 2, 16, 65536}));
    ASSERT_EQ(f.control(get_config, f.client.base + format_at), 0);
    const auto defaults = f.client.read<ldd::ext_sound_format>(f.client.base + format_at);
    EXPECT_EQ(words_of(defaults), (words5{1, 256, 2, 48000, 0}));
    EXPECT_EQ(f.channel->sample_rate(), 48000u);
    // The last address leaves 19 bytes below the top of the address space, one too few for the
    // 20-byte record, so its end would wrap.
    for (std::uint32_t bad : {0u, 0x10u, 0xFFFFFFEDu}) {
        EXPECT_EQ(f.control(get_caps, bad), -6) << bad;
        EXPECT_EQ(f.control(get_config, bad), -6) << bad;
        EXPECT_EQ(f.control(set_config, bad), -6) << bad;
    }

    // A rate must be exactly one known bit: 3 has two and 512 is bit 9. Sizes must hold whole
    // 16-bit frames: 4094 / 4 is 1023.5 for stereo and refused, 4094 / 2 is 2047 for mono and
    // accepted. 4098 with 3 channels is 683 whole frames, so only the channel count is at fault
    // there.
    const struct {
        ldd::ext_sound_format format;
        std::int32_t result;
    } cases[] = {
        {{1, 2, 2, 4096, 9}, 0},
        {{1, 3, 2, 4096, 0}, -5},
        {{1, 512, 2, 4096, 0}, -5},
        {{1, 0, 2, 4096, 0}, -5},
        {{2, 2, 2, 4096, 0}, -5},
        {{1, 2, 0, 4096, 0}, -5},
        {{1, 2, 3, 4098, 0}, -5},
        {{1, 2, 2, 4094, 0}, -5},
        {{1, 2, 1, 4094, 0}, 0},
        {{1, 2, 1, 4095, 0}, -5},
        {{1, 2, 1, 16, 0}, 0},
        {{1, 2, 1, 14, 0}, -5},
        {{1, 2, 2, 65536, 0}, 0},
        {{1, 2, 2, 65540, 0}, -5},
    };
    ldd::ext_sound_format kept{1, 256, 2, 48000, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.rate << " " << c.format.channels << " " << c.format.buffer_size);
        EXPECT_EQ(f.configure(c.format), c.result);
        if (c.result == 0) {
            kept = c.format;
        }
        // A refused record is still at this address, so reading back `kept` shows both that the
        // driver wrote here and that the refusal changed nothing.
        ASSERT_EQ(f.control(get_config, f.client.base + format_at), 0);
        const auto now = f.client.read<ldd::ext_sound_format>(f.client.base + format_at);
        EXPECT_EQ(words_of(now), words_of(kept));
    }
    // The last accepted case had rate 2, which is bit 1.
    EXPECT_EQ(f.channel->sample_rate(), 11025u);
    const std::uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (std::uint32_t bit = 0; bit < 9; bit++) {
        EXPECT_EQ(ldd::ext_sound_rate_hz(1u << bit), rates[bit]);
    }
    EXPECT_EQ(ldd::ext_sound_rate_hz(1u << 9), 0u);
    EXPECT_EQ(f.control(99), -5);
}

TEST(ext_sound, open_makes_the_chunk_and_the_stream) {
    ext_sound_fixture f;
    // The client's own argument page is a chunk too, so counts are compared with this starting
    // number.
    const auto chunks = f.sys.machine.kern->objects_of(kernel::object_type::chunk).size();
    f.sys.audio = nullptr;
    EXPECT_EQ(f.control(open_channel, f.client.base + record_at), -18);
    f.sys.audio = &f.audio;
    EXPECT_EQ(f.control(open_channel, 0x10), -6);
    EXPECT_EQ(f.sys.machine.kern->objects_of(kernel::object_type::chunk).size(), chunks);

    // Fills the record with nonzero words, so the zeros checked below must have been written by
    // the open.
    f.client.write(f.client.base + record_at, ldd::ext_sound_buffer_record{1, 2, {3, 4, 5, 6}, 7, 8});
    f.open(4096);
    kernel::chunk *made = f.channel->playback_chunk();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->object_name(), "ExtSoundPlayback");
    EXPECT_EQ(made->top_offset(), 4096u);
    EXPECT_EQ(made->get_owner(), f.client.pr);
    EXPECT_EQ(f.sys.machine.kern->objects_of(kernel::object_type::chunk).size(), chunks + 1);
    const auto written = f.record();
    EXPECT_EQ(written.address, made->base(f.client.pr));
    EXPECT_NE(written.address, 0u);
    EXPECT_EQ(written.length, 4096u);
    for (std::uint32_t word : written.reserved) {
        EXPECT_EQ(word, 0u);
    }
    EXPECT_EQ(written.notify_drain, 0u);
    EXPECT_EQ(written.reserved2, 0u);
    ASSERT_NE(f.audio.last, nullptr);
    EXPECT_EQ(f.audio.last->sample_rate(), 8000u);
    EXPECT_EQ(f.audio.last->channels(), 2);
    // The fake starts at volume 0, so the driver must have set this.
    EXPECT_EQ(f.audio.last->volume, 1.0f);
    EXPECT_TRUE(f.audio.last->playing);

    EXPECT_EQ(f.control(open_channel, f.client.base + record_at), -14);
    EXPECT_EQ(f.configure({1, 1, 2, 4096, 0}), -14);
    // Closing gives the chunk back; the configuration may change again.
    EXPECT_EQ(f.control(close_channel), 0);
    EXPECT_EQ(f.channel->playback_chunk(), nullptr);
    EXPECT_EQ(f.sys.machine.kern->objects_of(kernel::object_type::chunk).size(), chunks);
    EXPECT_EQ(f.configure({1, 1, 2, 4096, 0}), 0);

    // A stream that cannot be made or started leaves nothing behind.
    for (int variant = 0; variant < 2; variant++) {
        // Variant 0 gets no stream at all; variant 1 gets one whose start() fails. Both must undo
        // the chunk.
        f.audio.refuse_stream = variant == 0;
        f.audio.start_ok = variant == 0;
        EXPECT_EQ(f.control(open_channel, f.client.base + record_at), -18);
        EXPECT_EQ(f.channel->playback_chunk(), nullptr);
        EXPECT_EQ(f.sys.machine.kern->objects_of(kernel::object_type::chunk).size(), chunks);
    }
}

TEST(ext_sound, play_drains_through_the_audio_thread) {
    ext_sound_fixture f;
    f.open(4096);
    fake_output *out = f.audio.last;
    // 12 bytes are six samples, or three stereo frames; the first pull takes two frames, which is
    // 8 bytes.
    f.play({1, 2, 3, 4, 5, 6}, 12, true);
    f.notify();
    // The chunk was copied at the request: later writes to it do not sound.
    f.client.pr->get_memory().write_value<std::int16_t>(f.chunk_address, 99);
    EXPECT_EQ(out->pull(2), (std::vector<std::int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(f.client.status(), epoc::status_pending);
    EXPECT_EQ(f.control(bytes_played), 8);
    // The rest, then silence; the buffer drained, so the request completes and the record is rewritten.
    EXPECT_EQ(out->pull(3), (std::vector<std::int16_t>{5, 6, 0, 0, 0, 0}));
    EXPECT_EQ(f.client.status(), 0);
    EXPECT_EQ(f.record().address, f.chunk_address);
    EXPECT_EQ(f.record().length, 4096u);
    EXPECT_EQ(f.record().notify_drain, 0u);
    EXPECT_EQ(f.client.status(notify_status_at), -10);
    // 12 and not 20: the silence that filled the second pull is not counted.
    EXPECT_EQ(f.control(bytes_played), 12);

    // A play of length 0 completes at the next pull.
    f.play({}, 0);
    EXPECT_EQ(f.client.status(), epoc::status_pending);
    out->pull(1);
    EXPECT_EQ(f.client.status(), 0);

    // While the kernel lock is held elsewhere the drain waits for a later pull.
    f.play({7, 8}, 4);
    {
        std::lock_guard guard(f.sys.machine.kern->lock());
        out->pull(4);
        EXPECT_EQ(f.client.status(), epoc::status_pending);
    }
    out->pull(1);
    EXPECT_EQ(f.client.status(), 0);
}

TEST(ext_sound, play_requests_that_are_refused) {
    ext_sound_fixture f;
    // Not open.
    f.play({}, 0);
    EXPECT_EQ(f.client.status(), -18);
    f.open(4096);
    // With status address 0 there is no word to complete, so the error is the return value.
    EXPECT_EQ(f.channel->do_request(epoc::notify_info(0, f.client.thr), 0, f.client.base + record_at, 0), -6);
    // Inside the chunk but not at its start, which is enough for a refusal.
    f.play({1, 2}, 4, false, f.chunk_address + 4);
    EXPECT_EQ(f.client.status(), -6);
    f.play({1, 2}, 4098);
    EXPECT_EQ(f.client.status(), -6);
    // Two bytes are half a stereo frame.
    f.play({1, 2}, 2);
    EXPECT_EQ(f.client.status(), -6);
    EXPECT_EQ(f.channel->do_request(f.client.request(), 4, 0, 0), 0);
    EXPECT_EQ(f.client.status(), -5);

    // Another process.
    test::driver_client other(f.sys.machine);
    other.write<std::int32_t>(other.base + 0x800, epoc::status_pending);
    EXPECT_EQ(f.channel->do_request(epoc::notify_info(other.base + 0x800, other.thr), 0, f.client.base + record_at, 0), 0);
    EXPECT_EQ(other.status(), -18);

    // A second play while one is pending; a second notification.
    f.play({1, 2}, 4);
    EXPECT_EQ(f.client.status(), epoc::status_pending);
    // A status word of its own, so the refusal can be told from the first play, which must stay
    // pending.
    f.client.write<std::int32_t>(f.client.base + 0xA00, epoc::status_pending);
    f.client.write<ldd::ext_sound_buffer_record>(f.client.base + record_at, {f.chunk_address, 4, {}, 0, 0});
    f.channel->do_request(epoc::notify_info(f.client.base + 0xA00, f.client.thr), 0, f.client.base + record_at, 0);
    EXPECT_EQ(f.client.status(0xA00), -14);
    EXPECT_EQ(f.client.status(), epoc::status_pending);
    f.notify();
    // Reset, or the -14 left by the refused play would satisfy the next check.
    f.client.write<std::int32_t>(f.client.base + 0xA00, epoc::status_pending);
    f.channel->do_request(epoc::notify_info(f.client.base + 0xA00, f.client.thr), 1, 0, 0);
    EXPECT_EQ(f.client.status(0xA00), -14);

    // Cancelling each; an unknown selector does nothing.
    EXPECT_EQ(f.control(cancel, 2), 0);
    EXPECT_EQ(f.client.status(), epoc::status_pending);
    EXPECT_EQ(f.control(cancel, 0), 0);
    EXPECT_EQ(f.client.status(), -3);
    EXPECT_EQ(f.client.status(notify_status_at), epoc::status_pending);
    EXPECT_EQ(f.control(cancel, 1), 0);
    EXPECT_EQ(f.client.status(notify_status_at), -3);
}

TEST(ext_sound, pause_resume_and_close) {
    ext_sound_fixture f;
    EXPECT_EQ(f.control(resume), -18);
    EXPECT_EQ(f.control(pause_stream), 0);
    f.open(4096);
    // Resuming needs a paused stream: one that is already running gives the same error as a closed
    // channel.
    EXPECT_EQ(f.control(resume), -18);
    EXPECT_EQ(f.control(pause_stream), 0);
    EXPECT_TRUE(f.audio.last->paused);
    EXPECT_EQ(f.control(resume), 0);
    EXPECT_FALSE(f.audio.last->paused);
    EXPECT_EQ(f.control(resume), -18);

    f.play({1, 2, 3, 4}, 8);
    f.notify();
    // One stereo frame, 4 of the 8 bytes, so the close finds the play half done.
    f.audio.last->pull(1);
    EXPECT_EQ(f.control(close_channel), 0);
    EXPECT_EQ(f.client.status(), -3);
    EXPECT_EQ(f.client.status(notify_status_at), 0);
    // The count stays until the next open.
    EXPECT_EQ(f.control(bytes_played), 4);
    f.open(4096);
    EXPECT_EQ(f.control(bytes_played), 0);

    // Going with requests pending cancels both.
    f.play({1, 2}, 4);
    f.notify();
    // Unlike a close, which completes the notification with 0, this cancels it. The fixture's
    // destructor calls destroy again, so a second call has to be harmless.
    f.channel->destroy();
    EXPECT_EQ(f.client.status(), -3);
    EXPECT_EQ(f.client.status(notify_status_at), -3);
}

TEST(ext_sound, a_real_audio_thread_drains_buffer_after_buffer) {
    ext_sound_fixture f;
    // Has to be set before the open, because the stream copies it when it is made.
    f.audio.threaded = true;
    kernel_system &kern = *f.sys.machine.kern;
    {
        std::lock_guard guard(kern.lock());
        f.open(256);
    }
    for (int round = 0; round < 20; round++) {
        {
            std::lock_guard guard(kern.lock());
            // 64 samples are 32 stereo frames, half of what the puller asks for in one callback.
            f.play(std::vector<std::int16_t>(64, static_cast<std::int16_t>(round)), 128, round % 2 == 0);
            if (round % 2 == 0) {
                // Queued under the same lock as the play, so the drain cannot complete before the
                // notification is there.
                f.notify();
            }
        }
        ASSERT_TRUE(f.sys.machine.wait_until([&] { return f.client.status() != epoc::status_pending; })) << round;
        std::lock_guard guard(kern.lock());
        EXPECT_EQ(f.client.status(), 0);
        if (round % 2 == 0) {
            EXPECT_EQ(f.client.status(notify_status_at), -10);
        }
    }
    std::lock_guard guard(kern.lock());
    EXPECT_GE(static_cast<std::uint32_t>(f.control(bytes_played)), 20u * 128);
    // The puller is still running and the lock is held here. A callback that blocked on this lock
    // could not be joined, and the close would hang.
    EXPECT_EQ(f.control(close_channel), 0);
}
