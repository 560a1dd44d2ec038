// The DSP streams on a deterministic driver: host streams made once, the refill notification
// once per written buffer (and again after a refusal), writes past the ring and underflow, stop
// from either thread, 8-bit PCM, the input stream's buffers and the notification types.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "drivers/audio/backend/dsp_shared/dsp_input_stream_shared.h"
#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "support/captured_log.h"
#include "support/fake_audio_driver.h"

using namespace ulmaro;

namespace {

std::vector<std::uint8_t> bytes_of(const std::vector<std::int16_t> &samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// Counts up from first and starts over after 20,000 samples. With the default the values run from
// 1 to 20,000 and are never 0, so they can be told from silence; a first above 12,768 would pass
// the 16-bit range.
std::vector<std::int16_t> ramp(std::size_t count, std::int16_t first = 1) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; i++) {
        out[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i % 20000));
    }
    return out;
}

struct output_fixture : ::testing::Test {
    test::fake_audio_driver driver;
    // Declared after the driver it points to, so that it is destroyed before it.
    std::unique_ptr<drivers::dsp_output_stream> stream = drivers::new_dsp_out_stream(&driver, 0);
    int notified = 0;
    bool answer = true;

    void SetUp() override {
        stream->register_callback(
            drivers::dsp_notification_buffer_copied,
            [this](void *) {
                notified++;
                return answer;
            },
            nullptr);
    }
    void write(const std::vector<std::int16_t> &samples) {
        const std::vector<std::uint8_t> bytes = bytes_of(samples);
        ASSERT_TRUE(stream->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
};

}  // namespace

TEST(dsp_stream_factories, back_ends_and_new_stream_defaults) {
    test::fake_audio_driver driver;
    EXPECT_EQ(drivers::new_dsp_out_stream(&driver, 1), nullptr);
    EXPECT_EQ(drivers::new_dsp_in_stream(&driver, 1), nullptr);
    auto out = drivers::new_dsp_out_stream(&driver, 0);
    auto in = drivers::new_dsp_in_stream(&driver, 0);
    EXPECT_EQ(out->format(), drivers::pcm_format_s16);
    EXPECT_EQ(static_cast<drivers::dsp_output_stream &>(*out).volume(), 10u);
    EXPECT_FALSE(out->is_playing());
    EXPECT_EQ(in->format(), 0u);
    EXPECT_EQ(driver.output_count(), 0u) << "no host stream until one is needed";

    // The 7 is there to be removed: an input stream has no formats to add, so an empty list shows
    // that the call clears what it is given.
    std::vector<std::uint32_t> formats{7};
    in->get_supported_formats(formats);
    EXPECT_TRUE(formats.empty());
    out->get_supported_formats(formats);
    EXPECT_EQ(formats, (std::vector<std::uint32_t>{drivers::mp3_format, drivers::pcm_format_s16,
                           drivers::pcm_format_s8, drivers::amr_format}));

    static_cast<drivers::dsp_input_stream &>(*in).set_gain(50);
    EXPECT_EQ(static_cast<drivers::dsp_input_stream &>(*in).gain(), 10);

    test::captured_log log;
    // Two messages come from three calls: registering type 2 and asking for its user data each log
    // one, while the known type simply has no user data yet.
    out->register_callback(2, [](void *) { return true; }, &driver);
    EXPECT_EQ(out->get_userdata(2), nullptr);
    EXPECT_EQ(out->get_userdata(drivers::dsp_notification_buffer_copied), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unsupport notification type!", "Unsupport notification type!"}));
}

TEST_F(output_fixture, host_stream_is_made_once_and_start_defaults_to_8khz_mono) {
    EXPECT_TRUE(stream->set_properties(44100, 2));
    EXPECT_TRUE(stream->set_properties(44100, 2));
    // A rate of 0 is accepted but changes nothing: the rate stays 44,100 and no second host stream
    // is made.
    EXPECT_TRUE(stream->set_properties(0, 2));
    EXPECT_EQ(driver.output_count(), 1u);
    EXPECT_EQ(stream->sample_rate(), 44100u);

    auto fresh = drivers::new_dsp_out_stream(&driver, 0);
    EXPECT_TRUE(fresh->start());
    ASSERT_EQ(driver.output_count(), 2u);
    EXPECT_EQ(driver.output(1)->sample_rate(), 8000u);
    EXPECT_EQ(driver.output(1)->channels(), 1);
    EXPECT_TRUE(fresh->is_playing());

    driver.refuse_streams = true;
    auto orphan = drivers::new_dsp_out_stream(&driver, 0);
    EXPECT_TRUE(orphan->set_properties(8000, 1)) << "no host stream is no error here";
    EXPECT_FALSE(orphan->start());
}

TEST_F(output_fixture, a_written_buffer_notifies_once_and_a_refusal_is_retried) {
    stream->set_properties(8000, 1);
    ASSERT_TRUE(stream->start());
    // 2,048 samples: the threshold is the larger of min(4,000, 2,048) and four 100-frame calls.
    write(ramp(2048));
    // After this pull 1,948 samples are left, fewer than the threshold of 2,048, so the stream
    // asks at once.
    driver.pull(100);
    EXPECT_EQ(notified, 1);
    for (int i = 0; i < 5; i++) {
        driver.pull(100);
    }
    EXPECT_EQ(notified, 1) << "no second notification before the next write";
    EXPECT_FALSE(stream->request_more_data()) << "the one notification went out";

    // With the 600 samples already pulled, these 1,500 run 52 past the 2,048 written. The empty
    // ring brings no further notification; the next write is what allows one.
    for (int i = 0; i < 15; i++) {
        driver.pull(100);
    }
    write(ramp(2048));
    answer = false;
    driver.pull(100);
    driver.pull(100);
    EXPECT_EQ(notified, 3) << "a refused notification is sent again on the next callback";
    // The first of these pulls delivers the notification that was refused twice, and the second
    // adds none, so the count goes from 3 to 4.
    answer = true;
    driver.pull(100);
    driver.pull(100);
    EXPECT_EQ(notified, 4);
}

// A write larger than the ring is taken whole: what the ring has no room for waits and plays
// after it, in order, and a write that comes meanwhile plays after that; an empty ring then plays
// silence, not counted. A write past what a stream keeps waiting is refused whole, and one past
// the driver's budget for every stream too; stop drops what waits and gives its budget back.
TEST_F(output_fixture, a_write_past_the_ring_plays_whole_and_one_past_the_waiting_room_is_refused) {
    stream->set_properties(8000, 1);
    ASSERT_TRUE(stream->start());
    constexpr std::size_t capacity = drivers::dsp_output_stream_shared::ring_capacity;
    const std::vector<std::int16_t> big = ramp(4 * capacity + 500);
    const std::vector<std::int16_t> next = ramp(3000, 5);
    write(big);
    write(next);
    // Nothing has been pulled yet, so the ring holds exactly its capacity and the remainder of
    // both writes waits, charged at two bytes a sample.
    EXPECT_EQ(driver.waiting_audio().used(), (big.size() + next.size() - capacity) * 2);
    std::vector<std::int16_t> played;
    while (played.size() < big.size() + next.size() + 100) {
        driver.pull(4000, &played);
    }
    EXPECT_TRUE(std::equal(big.begin(), big.end(), played.begin()));
    EXPECT_TRUE(std::equal(next.begin(), next.end(), played.begin() + static_cast<std::ptrdiff_t>(big.size())));
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(big.size() + next.size()), played.end(),
        [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(stream->samples_played(), big.size() + next.size()) << "silence is not counted";
    EXPECT_EQ(driver.waiting_audio().used(), 0u);

    // Past the stream's own room: refused, nothing queued.
    constexpr std::size_t most = drivers::dsp_output_stream_shared::max_waiting_bytes / 2;
    // One sample more than an empty ring and the full waiting room can hold together.
    const std::vector<std::uint8_t> too_big = bytes_of(ramp(capacity + most + 1));
    EXPECT_FALSE(stream->write(too_big.data(), static_cast<std::uint32_t>(too_big.size())));
    EXPECT_FALSE(stream->has_queued_data());
    const std::vector<std::uint8_t> fits = bytes_of(ramp(capacity + most));
    EXPECT_TRUE(stream->write(fits.data(), static_cast<std::uint32_t>(fits.size())));
    EXPECT_EQ(driver.waiting_audio().used(), most * 2);
    // Past the budget all streams share: three more streams' worth is all it holds.
    std::vector<std::unique_ptr<drivers::dsp_output_stream>> others;
    int taken = 0;
    for (int i = 0; i < 4; i++) {
        others.push_back(drivers::new_dsp_out_stream(&driver, 0));
        others.back()->set_properties(8000, 1);
        others.back()->start();
        // write gives a bool, which adds 1 for each write taken. The first stream already holds
        // one share of the budget, so three more fit and the last write is refused.
        taken += others.back()->write(fits.data(), static_cast<std::uint32_t>(fits.size()));
    }
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(stream->stop());
    // The stop returns one share of the four; the refused write never held any, and destroying the
    // other streams returns the last three.
    EXPECT_EQ(driver.waiting_audio().used(), 3 * most * 2);
    others.clear();
    EXPECT_EQ(driver.waiting_audio().used(), 0u);
}

TEST_F(output_fixture, stop_empties_the_ring_and_start_resumes_with_the_next_write) {
    int stops = 0;
    stream->register_callback(
        drivers::dsp_notification_stopped,
        [&](void *) {
            stops++;
            return true;
        },
        nullptr);
    stream->set_properties(8000, 1);
    ASSERT_TRUE(stream->start());
    write(ramp(1000));
    EXPECT_TRUE(stream->stop());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(stream->is_playing());
    std::vector<std::int16_t> played;
    driver.pull(100, &played);
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(stream->start());
    write(ramp(100, 7));
    played.clear();
    driver.pull(100, &played);
    EXPECT_EQ(played.front(), 7);
}

TEST_F(output_fixture, stop_from_the_notification_and_from_the_emulator_thread) {
    // The stop runs inside the buffer-copied callback on the audio thread.
    stream->register_callback(
        drivers::dsp_notification_buffer_copied,
        [this](void *) {
            // stop is called while the stream is still inside its own callback, so it must neither
            // wait for that callback to end nor block on a lock the stream already holds.
            notified++;
            return stream->stop();
        },
        nullptr);
    stream->set_properties(8000, 1);
    ASSERT_TRUE(stream->start());
    // 300 samples are fewer than four calls of 100 frames, so the level is below the threshold
    // from the start and the first pull notifies.
    write(ramp(300));
    driver.pull(100);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(stream->is_playing());

    // The audio thread pulls while the emulator thread writes, stops and starts.
    ASSERT_TRUE(stream->start());
    driver.start_thread(100);
    // The callback registered above still stops the stream on the audio thread, so stops come from
    // both sides, and a write has to be accepted on a stopped stream as well.
    for (int i = 0; i < 200; i++) {
        write(ramp(400));
        if (i % 3 == 0) {
            stream->stop();
            stream->start();
        }
    }
    driver.stop_thread();
    // Only an upper bound can be checked, since how much each stop drops depends on the timing of
    // the two threads.
    EXPECT_LE(stream->samples_played(), 200u * 400u);
}

TEST_F(output_fixture, eight_bit_pcm_plays_as_sixteen_bit) {
    ASSERT_TRUE(stream->set_format(drivers::pcm_format_s8));
    stream->set_properties(8000, 1);
    ASSERT_TRUE(stream->start());
    // Each signed byte is heard times 256: 0x7F is 127 and gives 32,512, 0x80 is -128 and gives
    // -32,768, 0xFF is -1 and gives -256.
    const std::uint8_t samples[] = {0x00, 0x7F, 0x80, 0xFF, 0x40};
    ASSERT_TRUE(stream->write(samples, sizeof(samples)));
    std::vector<std::int16_t> played;
    driver.pull(5, &played);
    EXPECT_EQ(played, (std::vector<std::int16_t>{0, 32512, -32768, -256, 16384}));
}

// Seeded sequences of PCM writes, 16-bit and 8-bit, of random sizes up to a few rings, taken
// whole by write or in parts by write_from, the caller giving a write's rest again each time the
// stream asks for more (as the guest side does), while other streams take the driver's budget
// (itself small) and give it back, and the host pulls random amounts. Against the samples
// written: each is heard once and in order, with silence only between them; what waits stays
// within the budget; nothing stays charged once it has played.
TEST(dsp_output_stream, writes_taken_in_parts_play_whole_and_in_order) {
    constexpr std::size_t capacity = drivers::dsp_output_stream_shared::ring_capacity;
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Draws from 0 to below - 1, so below must not be 0; the draws, and with them the whole
        // sequence, repeat for the same seed.
        const auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
        const bool wide = seed % 2 == 1;
        test::fake_audio_driver driver;
        // The limit is in bytes and may be 0, 1, 2 or 3 times capacity. At 0 nothing can wait
        // outside the ring, and a long write goes in only as the ring empties.
        driver.waiting_audio().set_limit(pick(4) * capacity);
        auto stream = drivers::new_dsp_out_stream(&driver, 0);
        ASSERT_TRUE(stream->set_format(wide ? drivers::pcm_format_s16 : drivers::pcm_format_s8));
        stream->set_properties(8000, 1);
        bool asked = false;
        stream->register_callback(
            drivers::dsp_notification_buffer_copied,
            [&](void *) {
                asked = true;
                return true;
            },
            nullptr);
        ASSERT_TRUE(stream->start());

        // Samples are never 0, so that silence tells apart; 8-bit ones are heard times 256.
        std::uint32_t counter = 0;
        // Makes the bytes of the next write and, in heard_as, the 16-bit samples they should play
        // as. counter runs on from one write to the next, so that neighbouring writes differ and a
        // lost or swapped piece shows.
        const auto make = [&](std::size_t samples, std::vector<std::int16_t> &heard_as) {
            std::vector<std::uint8_t> bytes(wide ? samples * 2 : samples);
            heard_as.resize(samples);
            for (std::size_t i = 0; i < samples; i++, counter++) {
                if (wide) {
                    // The remainder runs from 0 to 60,000, so v lies between -30,000 and 30,000:
                    // counter 0 gives -30,000, counter 1 gives -22,081. A v of 0 becomes 1.
                    const std::int32_t v = static_cast<std::int32_t>(counter * 7919u % 60001u) - 30000;
                    heard_as[i] = static_cast<std::int16_t>(v == 0 ? 1 : v);
                    std::memcpy(&bytes[i * 2], &heard_as[i], 2);
                } else {
                    // Bytes run from 1 to 255 and skip 0. As signed values the upper half is
                    // negative: byte 200 is -56 and is heard as -14,336.
                    bytes[i] = static_cast<std::uint8_t>(1 + counter % 255);
                    heard_as[i] = static_cast<std::int16_t>(static_cast<std::int8_t>(bytes[i]) * 256);
                }
            }
            return bytes;
        };
        std::vector<std::int16_t> written;
        std::vector<std::int16_t> heard;
        // The write being given in parts: rest holds its bytes, and rest_at is how many of them
        // the stream has taken. rest_at equals the size of rest when nothing is left to give.
        std::vector<std::uint8_t> rest;
        std::vector<std::int16_t> rest_heard_as;
        std::size_t rest_at = 0;
        // Offers what is left of the write and lets the stream take a part. The stream reads
        // through the callback at offsets counted from rest_at, and the count it returns decides
        // how many samples join written: 8,000 bytes are 4,000 samples in 16-bit and 8,000 in
        // 8-bit.
        const auto give_rest = [&] {
            const std::uint8_t *from = rest.data() + rest_at;
            const std::uint32_t taken = stream->write_from(static_cast<std::uint32_t>(rest.size() - rest_at),
                [from](std::uint64_t offset, std::uint8_t *into, std::size_t count) {
                    std::memcpy(into, from + offset, count);
                    return true;
                },
                false);
            const std::size_t per_sample = wide ? 2 : 1;
            written.insert(written.end(), rest_heard_as.begin() + static_cast<std::ptrdiff_t>(rest_at / per_sample),
                rest_heard_as.begin() + static_cast<std::ptrdiff_t>((rest_at + taken) / per_sample));
            rest_at += taken;
        };
        std::vector<std::unique_ptr<drivers::dsp_output_stream>> others;
        for (int step = 0; step < 300; step++) {
            const std::size_t action = pick(6);
            // A new write may begin only when the previous one is fully taken, or its samples
            // would land between the parts of the other. Until then actions 0 and 1 pull instead,
            // like 3, 4 and 5.
            if (action < 2 && rest_at == rest.size()) {
                std::vector<std::int16_t> heard_as;
                std::vector<std::uint8_t> bytes = make(1 + pick(3 * capacity), heard_as);
                if (action == 0) {
                    if (stream->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
                        written.insert(written.end(), heard_as.begin(), heard_as.end());
                    }
                } else {
                    rest = std::move(bytes);
                    rest_heard_as = std::move(heard_as);
                    rest_at = 0;
                    give_rest();
                }
            } else if (action == 2) {
                if (!others.empty() && pick(2) == 0) {
                    others.erase(others.begin() + static_cast<std::ptrdiff_t>(pick(others.size())));
                } else {
                    others.push_back(drivers::new_dsp_out_stream(&driver, 0));
                    others.back()->set_properties(8000, 1);
                    // The filler is at least a ring long, and what exceeds the ring competes for
                    // the shared budget. Its write may be refused; either outcome suits the test.
                    const std::vector<std::uint8_t> filler(2 * (capacity + pick(capacity)), 0x11);
                    others.back()->write(filler.data(), static_cast<std::uint32_t>(filler.size()));
                }
            } else {
                driver.pull(1 + pick(capacity / 2), &heard);
            }
            // asked is cleared before the offer, so a request made afterwards is not lost.
            if (asked && rest_at < rest.size()) {
                asked = false;
                give_rest();
            }
            ASSERT_LE(driver.waiting_audio().used(), driver.waiting_audio().limit());
        }
        others.clear();
        // The count of pulls is capped so that a stream that never asks again fails the check
        // below instead of looping for ever.
        for (int i = 0; i < 10000 && (rest_at < rest.size() || stream->has_queued_data()); i++) {
            driver.pull(capacity / 8, &heard);
            if (asked && rest_at < rest.size()) {
                asked = false;
                give_rest();
            }
        }
        ASSERT_EQ(rest_at, rest.size()) << "a write's rest was never taken";
        std::erase(heard, std::int16_t{0});
        // The lengths must match before the comparison, because mismatch walks written by the
        // length of heard.
        ASSERT_EQ(heard.size(), written.size());
        const auto differs = std::mismatch(heard.begin(), heard.end(), written.begin());
        EXPECT_TRUE(differs.first == heard.end()) << "the first wrong sample is " << (differs.first - heard.begin());
        EXPECT_EQ(driver.waiting_audio().used(), 0u);
    }
}

TEST(dsp_input_stream, buffers_fill_in_order_with_carried_samples) {
    test::fake_audio_driver driver;
    auto in = drivers::new_dsp_in_stream(&driver, 0);
    auto &input = static_cast<drivers::dsp_input_stream &>(*in);
    std::vector<drivers::dsp_filled_buffer> taken;
    int notified = 0;
    in->register_callback(
        drivers::dsp_notification_buffer_copied,
        [&](void *) {
            notified++;
            drivers::dsp_filled_buffer buffer;
            while (input.take_filled(buffer)) {
                taken.push_back(std::move(buffer));
            }
            return true;
        },
        nullptr);
    ASSERT_TRUE(in->start());
    EXPECT_FALSE(in->start()) << "already recording";
    ASSERT_TRUE(input.read(0x1000, 320));
    ASSERT_TRUE(input.read(0x2000, 320));
    // Each 320-byte buffer holds 160 samples. 400 would fill both, but this one callback fills one
    // buffer, so 240 samples stay in the ring and fill the second buffer on the next push.
    const std::vector<std::int16_t> first = ramp(400);
    driver.push(first.data(), first.size());
    ASSERT_EQ(notified, 1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].tag, 0x1000u);
    EXPECT_EQ(taken[0].bytes, bytes_of(std::vector<std::int16_t>(first.begin(), first.begin() + 160)));

    const std::vector<std::int16_t> second = ramp(10, 5000);
    driver.push(second.data(), second.size());
    ASSERT_EQ(notified, 2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].tag, 0x2000u);
    EXPECT_EQ(taken[1].bytes, bytes_of(std::vector<std::int16_t>(first.begin() + 160, first.begin() + 320)))
        << "samples carried in the ring come before new ones";
    // The count covers all that was captured, 400 and 10, and not just the 320 samples delivered;
    // at 8,000 Hz that is 51,250 microseconds.
    EXPECT_EQ(in->samples_played(), 410u);
    EXPECT_EQ(in->real_position(), 410u * 1000000 / 8000);

    // A stop drops queued buffers: none is filled afterwards.
    ASSERT_TRUE(input.read(0x3000, 4));
    // The queued buffer needs just 2 samples, so the 10 pushed after the restart would fill it if
    // the stop had kept it.
    EXPECT_TRUE(in->stop());
    EXPECT_FALSE(in->stop());
    ASSERT_TRUE(in->start());
    driver.push(second.data(), second.size());
    EXPECT_EQ(taken.size(), 2u);
}

TEST(dsp_input_stream, position_of_the_host_count_for_mono_and_stereo) {
    for (const std::uint8_t channels : {1, 2}) {
        test::fake_audio_driver driver;
        auto in = drivers::new_dsp_in_stream(&driver, 0);
        in->set_properties(8000, channels);
        ASSERT_TRUE(in->start());
        // push counts frames, so stereo needs 16,000 samples for the same 8,000 frames, and the
        // position is one second in both cases.
        const std::vector<std::int16_t> samples(8000u * channels);
        driver.push(samples.data(), 8000);
        EXPECT_EQ(in->real_position(), 1000000u) << int(channels);
    }
}

TEST(dsp_input_stream, a_stream_that_never_records_holds_a_bounded_queue) {
    test::fake_audio_driver driver;
    auto in = drivers::new_dsp_in_stream(&driver, 0);
    auto &input = static_cast<drivers::dsp_input_stream &>(*in);
    using shared = drivers::dsp_input_stream_shared;
    // By count: small buffers stop at the buffer limit.
    for (std::size_t i = 0; i < shared::max_buffers; i++) {
        ASSERT_TRUE(input.read(static_cast<std::uint32_t>(i), 16)) << i;
    }
    EXPECT_FALSE(input.read(0xFFFF, 16));
    // A stop lets them go.
    ASSERT_TRUE(in->start());
    EXPECT_TRUE(in->stop());
    // By bytes: 16 KiB buffers stop at the byte limit, and one that fits still goes in.
    const std::size_t large = 16384;
    for (std::size_t i = 0; i < shared::max_buffer_bytes / large; i++) {
        ASSERT_TRUE(input.read(static_cast<std::uint32_t>(i), large)) << i;
    }
    // The bytes are used up, so even a buffer of one sample is refused.
    EXPECT_FALSE(input.read(0xFFFF, 2));
    // Taken buffers free their room.
    int notified = 0;
    in->register_callback(
        drivers::dsp_notification_buffer_copied,
        [&](void *) {
            // This callback leaves the filled buffer where it is, so its bytes stay counted.
            notified++;
            return true;
        },
        nullptr);
    ASSERT_TRUE(in->start());
    const std::vector<std::int16_t> samples = ramp(large / 2);
    driver.push(samples.data(), samples.size());
    ASSERT_GT(notified, 0);
    EXPECT_FALSE(input.read(0xFFFF, 2)) << "a filled buffer not taken yet still counts";
    drivers::dsp_filled_buffer buffer;
    ASSERT_TRUE(input.take_filled(buffer));
    // Taking one buffer frees 16,384 bytes, and a new one of that size fits exactly.
    EXPECT_TRUE(input.read(0xFFFF, large));
}
