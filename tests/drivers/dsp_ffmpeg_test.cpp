// The FFmpeg output stream against the ffmpeg tool: clips made by ffmpeg (AMR narrowband with
// OpenCORE, MP3 with LAME) written in guest-sized buffers, frames split across writes, as the
// notifications ask decode to what `ffmpeg -f s16le` gives at the clip's own rate, and close to
// its 44.1 kHz resampling; format handling and the silent-buffer path.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/process_folder.h"
#include "support/fake_audio_driver.h"

using namespace ulmaro;

namespace {

std::filesystem::path work_folder() {
    static const test::process_folder folder("dsp_ffmpeg");
    return folder.path();
}

std::vector<std::uint8_t> read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A clip of two tones made by ffmpeg with the encoder and its options.
std::filesystem::path make_clip(const std::string &name, std::uint32_t rate, const std::string &encoder) {
    const std::filesystem::path clip = work_folder() / name;
    const std::string command = test::shell_quoted(ULMARO_FFMPEG) +
                                " -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=" +
                                std::to_string(rate) + ":duration=1.5' -f lavfi -i 'sine=frequency=1250:sample_rate=" +
                                std::to_string(rate) + ":duration=1.5' -filter_complex amix=inputs=2 -ac 1 " +
                                encoder + " " + test::shell_quoted(clip.string()) + " 2>&1";
    EXPECT_EQ(test::command_output(command), "");
    return clip;
}

// ffmpeg's own decode of the clip as signed 16-bit mono samples at the rate.
std::vector<std::int16_t> reference_decode(const std::filesystem::path &clip, std::uint32_t rate) {
    const std::string command = test::shell_quoted(ULMARO_FFMPEG) + " -hide_banner -loglevel error -i " +
                                test::shell_quoted(clip.string()) + " -ac 1 -ar " + std::to_string(rate) +
                                " -f s16le -";
    const std::string bytes = test::command_output(command);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Plays the clip through the stream: the first buffer at once, then one buffer each time the
// stream asks, pulled `pull` frames at a time, until the clip is written and the stream has
// played silence for a while. What it played, up to its last sound.
std::vector<std::int16_t> play_on(test::fake_audio_driver &driver, drivers::dsp_output_stream &stream,
    const std::vector<std::uint8_t> &clip, std::size_t write_size, std::size_t pull) {
    bool wanted = true;
    stream.register_callback(
        drivers::dsp_notification_buffer_copied,
        [&](void *) {
            wanted = true;
            return true;
        },
        nullptr);
    EXPECT_TRUE(stream.start());
    const std::size_t first = stream.samples_played();
    std::size_t written = 0;
    std::vector<std::int16_t> played;
    std::size_t quiet_pulls = 0;
    while (quiet_pulls < 50) {
        if (wanted && written < clip.size()) {
            wanted = false;
            const std::size_t n = std::min(write_size, clip.size() - written);
            stream.write(clip.data() + written, static_cast<std::uint32_t>(n));
            written += n;
        }
        const std::size_t before = stream.samples_played();
        driver.pull(pull, &played);
        quiet_pulls = written == clip.size() && stream.samples_played() == before ? quiet_pulls + 1 : 0;
    }
    played.resize(stream.samples_played() - first);
    return played;
}

// The same through a new stream of the format and rate.
std::vector<std::int16_t> play(std::uint32_t format, const std::vector<std::uint8_t> &clip, std::uint32_t rate,
    std::size_t write_size, std::size_t pull) {
    test::fake_audio_driver driver;
    auto stream = drivers::new_dsp_out_stream(&driver, 0);
    EXPECT_TRUE(stream->set_format(format));
    stream->set_properties(rate, 1);
    return play_on(driver, *stream, clip, write_size, pull);
}

double snr_db(const std::vector<std::int16_t> &a, const std::vector<std::int16_t> &b, std::size_t count) {
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < count; i++) {
        signal += double(b[i]) * b[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

}  // namespace

TEST(dsp_ffmpeg, amr_decodes_as_ffmpeg_does_at_8khz_and_close_at_44khz) {
    const std::filesystem::path clip = make_clip("tones.amr", 8000, "-ar 8000 -c:a libopencore_amrnb -b:a 12.2k");
    const std::vector<std::uint8_t> bytes = read_file(clip);
    ASSERT_GT(bytes.size(), 1000u);

    const std::vector<std::int16_t> reference = reference_decode(clip, 8000);
    const std::vector<std::int16_t> played = play(drivers::amr_format, bytes, 8000, 320, 100);
    ASSERT_EQ(played.size(), reference.size());
    EXPECT_EQ(played, reference);

    // Resampled to 44.1 kHz by the stream's one resampler, pulled as the frontend does.
    const std::vector<std::int16_t> reference_44 = reference_decode(clip, 44100);
    const std::vector<std::int16_t> played_44 = play(drivers::amr_format, bytes, 44100, 320, 735);
    ASSERT_GT(played_44.size(), reference_44.size() * 95 / 100) << "nothing of the clip is dropped";
    EXPECT_GT(snr_db(played_44, reference_44, std::min(played_44.size(), reference_44.size()) - 2000), 30.0);
}

// Decodes the clip written in pieces of `piece` bytes, each followed by `idle` decode calls that
// find no new data (as a stream that waits for the guest's next write makes them); what came out.
std::vector<std::int16_t> decode_in_pieces(std::uint32_t format, std::uint32_t rate,
    const std::vector<std::uint8_t> &clip, std::size_t piece, int idle) {
    test::fake_audio_driver driver;
    drivers::dsp_output_stream_ffmpeg stream(&driver);
    EXPECT_TRUE(stream.set_format(format));
    stream.set_properties(rate, 1);
    std::vector<std::int16_t> decoded;
    std::vector<std::int16_t> out;
    const auto drain = [&](int calls) {
        for (int failed = 0; failed < calls;) {
            if (stream.decode_data(out) && !out.empty()) {
                decoded.insert(decoded.end(), out.begin(), out.end());
            } else {
                failed++;
            }
        }
    };
    for (std::size_t at = 0; at < clip.size(); at += piece) {
        const std::size_t n = std::min(piece, clip.size() - at);
        EXPECT_TRUE(stream.write(clip.data() + at, static_cast<std::uint32_t>(n)));
        drain(idle);
    }
    drain(2 * drivers::dsp_output_stream_ffmpeg::idle_flush_calls);
    return decoded;
}

// A stream that waits between the guest's writes decodes what it was given, no more: the parser
// gives up a frame it holds for want of data, and with none held it starts no frame of its own.
TEST(dsp_ffmpeg, waiting_between_writes_decodes_the_same_samples) {
    const std::filesystem::path amr = make_clip("waits.amr", 8000, "-ar 8000 -c:a libopencore_amrnb -b:a 12.2k");
    const std::vector<std::uint8_t> amr_bytes = read_file(amr);
    const std::vector<std::int16_t> amr_reference = reference_decode(amr, 8000);
    const std::filesystem::path mp3 = make_clip("waits.mp3", 22050, "-ar 22050 -c:a libmp3lame -b:a 64k");
    const std::vector<std::uint8_t> mp3_bytes = read_file(mp3);
    const std::vector<std::int16_t> mp3_steady = decode_in_pieces(drivers::mp3_format, 22050, mp3_bytes, 1024, 1);
    // Every frame, the last one too: ffmpeg's decode keeping the encoder's padding, behind the
    // information frame, which ffmpeg's reader drops and the stream decodes as a frame of silence
    // (576 samples at 22,050 Hz); the float to 16-bit conversion may round differently.
    const std::string padded = test::command_output(test::shell_quoted(ULMARO_FFMPEG) +
        " -hide_banner -loglevel error -flags2 +skip_manual -i " + test::shell_quoted(mp3.string()) + " -f s16le -");
    std::vector<std::int16_t> mp3_reference(576 + padded.size() / 2);
    std::memcpy(mp3_reference.data() + 576, padded.data(), padded.size() / 2 * 2);
    ASSERT_EQ(mp3_steady.size(), mp3_reference.size());
    for (std::size_t i = 0; i < mp3_steady.size(); i++) {
        ASSERT_LE(std::abs(mp3_steady[i] - mp3_reference[i]), 1) << "sample " << i;
    }
    for (const int idle : {1, 2 * static_cast<int>(drivers::dsp_output_stream_ffmpeg::idle_flush_calls)}) {
        SCOPED_TRACE(idle);
        EXPECT_EQ(decode_in_pieces(drivers::amr_format, 8000, amr_bytes, 320, idle), amr_reference);
        // Whole frames in each piece, then a frame cut across two pieces.
        EXPECT_EQ(decode_in_pieces(drivers::amr_format, 8000, amr_bytes, 6 + 32 * 5, idle), amr_reference);
        EXPECT_EQ(decode_in_pieces(drivers::amr_format, 8000, amr_bytes, 6 + 32 * 5 + 16, idle), amr_reference);
        EXPECT_EQ(decode_in_pieces(drivers::mp3_format, 22050, mp3_bytes, 1024, idle), mp3_steady);
    }
}

// A stop drops every compressed byte written before it, with its share of the driver's budget,
// and what the parser and decoder hold of it: after the next start the stream is silent until the
// guest writes again, and then plays the new clip as ffmpeg decodes it.
TEST(dsp_ffmpeg, a_stop_drops_what_was_written_before_it) {
    const std::filesystem::path clip = make_clip("stopped.amr", 8000, "-ar 8000 -c:a libopencore_amrnb -b:a 12.2k");
    const std::vector<std::uint8_t> bytes = read_file(clip);
    test::fake_audio_driver driver;
    drivers::dsp_output_stream_ffmpeg stream(&driver);
    ASSERT_TRUE(stream.set_format(drivers::amr_format));
    stream.set_properties(8000, 1);
    ASSERT_TRUE(stream.start());
    // Half a frame beyond the clip stays in the parser; the clip itself waits undecoded.
    ASSERT_TRUE(stream.write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    ASSERT_TRUE(stream.write(bytes.data() + 6, 16));
    std::vector<std::int16_t> heard;
    driver.pull(160, &heard);
    ASSERT_TRUE(std::any_of(heard.begin(), heard.end(), [](std::int16_t s) { return s != 0; }));
    ASSERT_GT(driver.waiting_audio().used(), 0u);

    ASSERT_TRUE(stream.stop());
    EXPECT_EQ(stream.pending_size(), 0u);
    EXPECT_FALSE(stream.has_queued_data());
    EXPECT_EQ(driver.waiting_audio().used(), 0u) << "its share is given back";
    ASSERT_TRUE(stream.start());
    heard.clear();
    // Fewer pulls than make the parser give up a frame for want of data.
    for (std::uint32_t i = 0; i + 1 < drivers::dsp_output_stream_ffmpeg::idle_flush_calls; i++) {
        driver.pull(160, &heard);
    }
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t s) { return s == 0; }))
        << "nothing written before the stop plays after the start";

    // The next clip, header and all, plays whole, as if the stream were new.
    EXPECT_EQ(play_on(driver, stream, bytes, 320, 100), reference_decode(clip, 8000));
}

TEST(dsp_ffmpeg, mp3_decodes_as_ffmpeg_does_to_rounding) {
    const std::filesystem::path clip = make_clip("tones.mp3", 22050, "-ar 22050 -c:a libmp3lame -b:a 64k");
    const std::vector<std::uint8_t> bytes = read_file(clip);
    const std::vector<std::int16_t> reference = reference_decode(clip, 22050);
    const std::vector<std::int16_t> played = play(drivers::mp3_format, bytes, 22050, 1024, 512);
    // ffmpeg's reader drops the encoder's delay and the information frame, which the stream plays
    // as silence first: the reference is found in what was played.
    std::size_t offset = 0;
    std::int64_t best = INT64_MAX;
    for (std::size_t at = 0; at + reference.size() / 2 < played.size() && at < 4000; at++) {
        std::int64_t distance = 0;
        for (std::size_t i = 0; i < 2000; i++) {
            distance += std::abs(played[at + 1000 + i] - reference[1000 + i]);
        }
        if (distance < best) {
            best = distance;
            offset = at;
        }
    }
    ASSERT_GE(played.size(), offset + reference.size() * 99 / 100) << "nothing of the clip is dropped";
    // The same decoder; the float to 16-bit conversion may round differently.
    const std::size_t count = std::min(played.size() - offset, reference.size());
    int largest = 0;
    for (std::size_t i = 0; i < count; i++) {
        largest = std::max(largest, std::abs(played[offset + i] - reference[i]));
    }
    EXPECT_LE(largest, 1);
}

TEST(dsp_ffmpeg, formats_silence_and_pending_limit) {
    test::fake_audio_driver driver;
    drivers::dsp_output_stream_ffmpeg stream(&driver);
    {
        test::captured_log log;
        EXPECT_FALSE(stream.set_format(0x12345678));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Four CC format not supported!"});
    }
    EXPECT_EQ(stream.format(), drivers::pcm_format_s16);
    ASSERT_TRUE(stream.set_format(drivers::amr_format));

    stream.set_properties(8000, 1);
    const std::vector<std::uint8_t> zeros(320, 0);
    stream.write(zeros.data(), 320);
    EXPECT_EQ(stream.ring_level(), 160u);
    EXPECT_EQ(stream.pending_size(), 0u);

    const std::vector<std::uint8_t> data(16384, 0x3C);
    stream.write(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_TRUE(stream.need_more_data());
    stream.write(data.data(), 1);
    EXPECT_FALSE(stream.need_more_data());
}

TEST(dsp_ffmpeg, compressed_data_is_bounded_and_a_pull_stops_at_its_budget) {
    test::fake_audio_driver driver;
    auto owned = std::make_unique<drivers::dsp_output_stream_ffmpeg>(&driver);
    drivers::dsp_output_stream_ffmpeg &stream = *owned;
    ASSERT_TRUE(stream.set_format(drivers::mp3_format));
    stream.set_properties(22050, 1);
    // Bytes that never form an MP3 frame, up to what the stream keeps: one more is refused.
    const std::vector<std::uint8_t> junk(drivers::dsp_output_stream_ffmpeg::max_pending / 4, 0x01);
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(stream.write(junk.data(), static_cast<std::uint32_t>(junk.size()))) << i;
    }
    EXPECT_EQ(stream.pending_size(), drivers::dsp_output_stream_ffmpeg::max_pending);
    EXPECT_EQ(driver.waiting_audio().used(), drivers::dsp_output_stream_ffmpeg::max_pending) << "what it keeps is charged";
    EXPECT_FALSE(stream.write(junk.data(), 1));
    EXPECT_EQ(stream.pending_size(), drivers::dsp_output_stream_ffmpeg::max_pending);
    // Each decode call parses at most its budget, and then the next call goes on from there.
    std::vector<std::int16_t> out;
    std::size_t calls = 0;
    while (stream.pending_size() > 0) {
        const std::size_t before = stream.pending_size();
        EXPECT_FALSE(stream.decode_data(out));
        EXPECT_TRUE(out.empty());
        ASSERT_LE(before - stream.pending_size(), drivers::dsp_output_stream_ffmpeg::parse_budget +
                                                      drivers::dsp_output_stream_ffmpeg::parse_chunk);
        ASSERT_LT(++calls, 1000u);
    }
    EXPECT_GE(calls, drivers::dsp_output_stream_ffmpeg::max_pending / (drivers::dsp_output_stream_ffmpeg::parse_budget +
                                                                          drivers::dsp_output_stream_ffmpeg::parse_chunk));
    // With the pending data taken, the stream takes writes again, and of one larger than it keeps
    // the part it has room for.
    EXPECT_TRUE(stream.write(junk.data(), static_cast<std::uint32_t>(junk.size())));
    const std::vector<std::uint8_t> large(2 * drivers::dsp_output_stream_ffmpeg::max_pending, 0x01);
    const auto from_large = [&](std::uint64_t offset, std::uint8_t *into, std::size_t count) {
        std::memcpy(into, large.data() + offset, count);
        return true;
    };
    EXPECT_EQ(stream.write_from(static_cast<std::uint32_t>(large.size()), from_large, true), 0u);
    EXPECT_EQ(stream.write_from(static_cast<std::uint32_t>(large.size()), from_large, false),
        drivers::dsp_output_stream_ffmpeg::max_pending - junk.size());
    EXPECT_EQ(stream.pending_size(), drivers::dsp_output_stream_ffmpeg::max_pending);
    EXPECT_LE(driver.waiting_audio().used(), 2 * drivers::dsp_output_stream_ffmpeg::max_pending);
    owned.reset();
    EXPECT_EQ(driver.waiting_audio().used(), 0u);
}
