// The clip players against FFmpeg's own tools: the choice of player types, the EPOC Record
// reader on files from an independent Python writer (its A-law decode equal to `ffmpeg -f alaw`),
// and the FFmpeg player on clips the ffmpeg tool made (WAV, VBR MP3, AMR, 3GP with video and
// AAC), whose PCM equals `ffmpeg -f s16le` of the same clip, with repeats, positions and the
// completion callback.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/stream.h"
#include "drivers/audio/backend/ffmpeg/epoc_record.h"
#include "drivers/audio/player.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/process_folder.h"
#include "support/fake_audio_driver.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

using namespace ulmaro;

namespace {

// Plays short generated clips through the FFmpeg player on a fake driver and compares the samples
// with the ffmpeg tool's decode of the same file. A clip is written into the work folder, the
// player opens and plays it, and the test pulls the driver's output stream by hand, so no real
// time passes and no sound device is needed. The EPOC reader is also run directly, on files
// written with chosen defects. The folder object is static: it is made on first use and shared by
// the tests of the process, which therefore use different clip names.
std::filesystem::path work_folder() {
    static const test::process_folder folder("clip_player");
    return folder.path();
}

// Returns what the tool printed. Only errors are logged, so a caller that adds 2>&1 and writes to
// a file can take an empty result as success. The -y option overwrites an existing clip instead of
// asking.
std::string ffmpeg(const std::string &arguments) {
    return test::command_output(test::shell_quoted(ULMARO_FFMPEG) + " -hide_banner -loglevel error -y " + arguments);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::int16_t> to_samples(const std::string &bytes) {
    // The division drops an odd last byte: 5 bytes give 2 samples, and the copy below then takes 4
    // bytes.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// ffmpeg's decode of the clip at its own rate and channel count.
std::vector<std::int16_t> reference_pcm(const std::filesystem::path &clip, const std::string &input_options = "") {
    // The input options stand before -i because ffmpeg applies options to the file that follows
    // them; raw data needs its format and rate there. Errors are not redirected into the output
    // here, since their text would be taken for samples.
    return to_samples(ffmpeg(input_options + " -i " + test::shell_quoted(clip.string()) + " -map 0:a:0 -f s16le -"));
}

std::filesystem::path make_clip(const std::string &name, const std::string &options, int rate = 44100,
    double seconds = 1.5) {
    const std::filesystem::path clip = work_folder() / name;
    // Two mixed tones make a signal that is less regular than a single sine. EXPECT is used
    // because the ASSERT macros need a function that returns void; after a failure the path is
    // still returned and the test goes on.
    EXPECT_EQ(ffmpeg("-f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" +
                     std::to_string(seconds) + "' -f lavfi -i 'sine=frequency=1250:sample_rate=" +
                     std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                     "' -filter_complex amix=inputs=2 -ac 1 " + options + " " +
                     test::shell_quoted(clip.string()) + " 2>&1"),
        "");
    return clip;
}

// Pulls the player's stream until the clip ended (a short fill stops it) or the limit.
std::vector<std::int16_t> play_out(test::fake_audio_driver &driver, std::size_t limit_frames = 44100 * 20) {
    std::vector<std::int16_t> out;
    std::size_t pulled = 0;
    // The limit, 882000 frames by default, ends the loop for a player that repeats without end, so
    // that a mistake there gives a failed comparison and not a hanging test.
    while (pulled < limit_frames) {
        test::fake_output_stream *stream = driver.output(0);
        if (!stream || !stream->playing) {
            break;
        }
        std::vector<std::int16_t> chunk;
        stream->pull(1000, &chunk);
        // The length before this chunk is kept because the cut below counts from it.
        const std::uint64_t before = out.size();
        out.insert(out.end(), chunk.begin(), chunk.end());
        // For a mono clip of 22050 frames, 22 pulls give 22000; the 23rd appends 1000 samples but
        // consumes only 50 frames, so the result is cut to 22000 + 50. The channel count turns
        // frames into samples.
        if (!stream->playing) {
            // The short fill's tail is silence the stream added; cut to what was played.
            out.resize(before + (stream->frames_consumed - pulled) * stream->channels());
        }
        pulled = stream->frames_consumed;
    }
    return out;
}

// One run of the Python writer: the options go onto its command line, and result is what
// read_header must return for the file, 0 or an FFmpeg error code.
struct epoc_case {
    const char *name;
    std::string options;
    int result;
};

// Runs the reader over a file written by the Python writer; the header result and the packets.
int read_epoc(const std::string &options, std::vector<std::pair<std::int64_t, int>> *packets,
    std::vector<std::uint8_t> *data, std::int64_t *samples = nullptr) {
    const std::filesystem::path file = work_folder() / "case.epoc";
    // The cases share one file name. Without the removal, a writer that failed would leave the
    // previous case's file to be read; now the open below fails instead.
    std::filesystem::remove(file);
    test::command_output(std::string(ULMARO_PYTHON) + " " + ULMARO_SOURCE_DIR "/tests/drivers/epoc_record_writer.py " +
                         test::shell_quoted(file.string()) + " " + options);
    AVIOContext *io = nullptr;
    // The I/O context is opened here and closed at the end of this function, on the error paths of
    // the header too.
    EXPECT_GE(avio_open(&io, file.c_str(), AVIO_FLAG_READ), 0);
    drivers::epoc_record_reader reader(io);
    const int result = reader.read_header();
    if (samples) {
        *samples = reader.sample_count();
    }
    // Packets are read only behind a valid header. Passing null for packets checks the header
    // alone.
    if (result == 0 && packets) {
        AVPacket *packet = av_packet_alloc();
        int got = 0;
        // A positive result is the packet's length in samples, which must also be its duration;
        // its pts is the index of its first sample.
        while ((got = reader.read_packet(packet)) > 0) {
            packets->emplace_back(packet->pts, got);
            EXPECT_EQ(packet->duration, got);
            if (data) {
                data->insert(data->end(), packet->data, packet->data + packet->size);
            }
        }
        // The loop also ends on an error, so the last result has to be the end of the file and
        // nothing else.
        EXPECT_EQ(got, AVERROR_EOF);
        av_packet_free(&packet);
    }
    avio_closep(&io);
    return result;
}

}  // namespace

TEST(player_types, midi_header_picks_the_preferred_midi_player_and_keeps_the_position) {
    test::fake_audio_driver driver;
    std::vector<std::uint8_t> midi(200, 0);
    std::memcpy(midi.data(), "MThd", 4);
    common::ro_buf_stream stream(midi.data(), midi.size());
    // The stream stands away from its header on purpose: the type has to be found from the bytes
    // at offset 0, and the caller's position of 100 has to be restored afterwards.
    stream.seek(100, common::seek_where::beg);
    EXPECT_EQ(drivers::get_suitable_player_types(&driver, stream), (std::vector<int>{driver.preferred_midi_player(), 1}));
    EXPECT_EQ(stream.tell(), 100u);

    // These bytes match the start of the MIDI mark but cannot hold all four of its letters, so the
    // MIDI player is not offered. A file that cannot be opened gets the same answer.
    const std::uint8_t shorter[3] = {'M', 'T', 'h'};
    common::ro_buf_stream short_stream(shorter, sizeof(shorter));
    EXPECT_EQ(drivers::get_suitable_player_types(&driver, short_stream), std::vector<int>{1});
    EXPECT_EQ(drivers::get_suitable_player_types_for_file(&driver, (work_folder() / "missing.mid").string()),
        std::vector<int>{1});
    // An unknown player type gives a null pointer, so callers have to check the result.
    EXPECT_EQ(drivers::new_audio_player(&driver, 4), nullptr);
}

TEST(player_base, volume_balance_and_stored_completion) {
    test::fake_audio_driver driver;
    auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->volume(), 5);
    EXPECT_TRUE(player->set_volume(10));
    // The volume range is 0 to 10 with 5 as the start value; a refused value leaves the last
    // accepted one in place. Balance works the same way from -100 to 100.
    EXPECT_FALSE(player->set_volume(11));
    EXPECT_FALSE(player->set_volume(-1));
    EXPECT_EQ(player->volume(), 10);
    EXPECT_TRUE(player->set_balance(-100));
    EXPECT_TRUE(player->set_balance(100));
    EXPECT_FALSE(player->set_balance(101));
    EXPECT_EQ(player->balance(), 100);

    int first = 0;
    int second = 0;
    const std::uint32_t a = 1;
    const std::uint64_t b = 2;
    player->notify_any_done([&](std::uint8_t *) { first++; }, &a, sizeof(a));
    // The second call replaces the first callback together with its data. The data sizes differ, 4
    // and 8 bytes, so the size read below tells which of the two is stored.
    player->notify_any_done([&](std::uint8_t *) { second++; }, &b, sizeof(b));
    const std::lock_guard guard(player->lock);
    std::size_t size = 99;
    ASSERT_NE(player->notify_data(&size), nullptr);
    EXPECT_EQ(size, sizeof(b));
    // Only the second callback may run. Both ignore their argument, so null can be passed.
    player->done_callback()(nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    player->clear_notify_done();
    size = 99;
    EXPECT_EQ(player->notify_data(&size), nullptr);
    // With nothing stored, notify_data returns null and does not write the size; the 99 put there
    // beforehand shows it.
    EXPECT_EQ(size, 99u);
}

TEST(epoc_record, header_checks_and_packets) {
    test::captured_log log;
    // Three ways of writing the entry count are accepted and must lead to the same samples.
    // Damaged files give AVERROR_INVALIDDATA, while an unknown compressor gives
    // AVERROR_PATCHWELCOME, which marks something unsupported and not something broken. In the
    // last case 1030 bytes would hold the 1000 bytes of sound, but not together with the header
    // before them.
    const epoc_case cases[] = {
        {"valid", "", 0},
        {"two sound entries", "--sound-entries 2", AVERROR_INVALIDDATA},
        {"compressed", "--compressor 0x12345678", AVERROR_PATCHWELCOME},
        {"two-byte count", "--count-bytes 0500", 0},
        {"four-byte count", "--count-bytes 0B000000", 0},
        {"invalid count form", "--count-bytes 07", AVERROR_INVALIDDATA},
        {"zero count", "--count-bytes 00", AVERROR_INVALIDDATA},
        {"19 bytes", "--truncate 19", AVERROR_INVALIDDATA},
        {"count past the end", "--count-bytes 14", AVERROR_INVALIDDATA},
        {"sample count differs", "--sample-count 999", AVERROR_INVALIDDATA},
        {"data past the end", "--truncate 1030", AVERROR_INVALIDDATA},
    };
    for (const epoc_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::int64_t, int>> packets;
        std::int64_t samples = 0;
        EXPECT_EQ(read_epoc(c.options, &packets, nullptr, &samples), c.result);
        if (c.result == 0) {
            EXPECT_EQ(samples, 1000);
            // A-law has one byte for each sample, and 1000 samples fit into a single packet of at
            // most 1024.
            EXPECT_EQ(packets, (std::vector<std::pair<std::int64_t, int>>{{0, 1000}}));
        }
    }
    // Only one of the cases names this compressor, so the message must appear exactly once over
    // the whole table.
    EXPECT_EQ(log.count("EPOC compressor UID 0x12345678"), 1);

    std::vector<std::pair<std::int64_t, int>> packets;
    EXPECT_EQ(read_epoc("--length 2500", &packets, nullptr), 0);
    // Full packets of 1024 come first and the rest last: 1024 + 1024 + 452 = 2500. Each pts is the
    // sum of the lengths before it.
    EXPECT_EQ(packets, (std::vector<std::pair<std::int64_t, int>>{{0, 1024}, {1024, 1024}, {2048, 452}}));

    // Sixteen bytes are given and the last three are zero. The longer array below holds the same
    // bytes and one more zero, so length alone decides between a score of 0 and the full 100: the
    // probe needs at least 20 bytes.
    const std::uint8_t few[19] = {0x37, 0, 0, 0x10, 0x6D, 0, 0, 0x10, 0x7E, 0, 0, 0x10, 0xCF, 0xAC, 0x08, 0x55};
    EXPECT_EQ(drivers::epoc_record_probe(few, sizeof(few)), 0);
    std::uint8_t enough[20] = {};
    std::memcpy(enough, few, sizeof(few));
    EXPECT_EQ(drivers::epoc_record_probe(enough, sizeof(enough)), 100);
}

TEST(player_ffmpeg, epoc_record_clip_decodes_as_ffmpeg_decodes_its_alaw_data) {
    const std::filesystem::path alaw = work_folder() / "speech.alaw";
    ASSERT_EQ(ffmpeg("-f lavfi -i 'sine=frequency=300:sample_rate=8000:duration=1.3' -f alaw -ar 8000 -ac 1 " +
                     test::shell_quoted(alaw.string())),
        "");
    const std::filesystem::path clip = work_folder() / "speech.epoc";
    // The writer wraps the very bytes that ffmpeg encoded, so both decoders start from the same
    // A-law data and the samples can be compared exactly.
    test::command_output(std::string(ULMARO_PYTHON) + " " + ULMARO_SOURCE_DIR "/tests/drivers/epoc_record_writer.py " +
                         test::shell_quoted(clip.string()) + " --data " + test::shell_quoted(alaw.string()));
    const std::vector<std::int16_t> expected = reference_pcm(alaw, "-f alaw -ar 8000 -ac 1");
    // 1.3 seconds at 8000 samples a second.
    ASSERT_EQ(expected.size(), 10400u);

    // From a host file and from a read stream over the same bytes.
    const std::vector<std::uint8_t> bytes = read_file(clip);
    for (const bool from_stream : {false, true}) {
        SCOPED_TRACE(from_stream ? "stream" : "file");
        test::fake_audio_driver driver;
        auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
        common::ro_buf_stream stream(bytes.data(), bytes.size());
        ASSERT_TRUE(from_stream ? player->open_stream(&stream) : player->open_file(clip.string()));
        // Durations are in microseconds: 10400 / 8000 s = 1300000.
        EXPECT_EQ(player->duration(), 1300000u);
        ASSERT_TRUE(player->play());
        ASSERT_EQ(driver.output_count(), 1u);
        // The output takes the clip's own rate and channel count; a resampled stream could not
        // equal the reference sample for sample.
        EXPECT_EQ(driver.output(0)->sample_rate(), 8000u);
        EXPECT_EQ(driver.output(0)->channels(), 1u);
        EXPECT_EQ(play_out(driver), expected);
    }
}

TEST(player_ffmpeg, clips_decode_as_ffmpeg_decodes_them) {
    struct clip_case {
        const char *name;
        std::string options;
        std::string reference_options;
        int rate;
    };
    // The MP3 is written without its Xing header, and its reference is decoded with skip_manual,
    // which makes the decoder keep the samples it would otherwise drop at the start. AMR needs
    // 8000 Hz, so that row sets the rate for the generated tones as well as for the encoder.
    const clip_case cases[] = {
        {"clip.wav", "-c:a pcm_s16le", "", 44100},
        {"clip.mp3", "-c:a libmp3lame -q:a 4 -write_xing 0", "-flags2 +skip_manual", 44100},
        {"clip.amr", "-ar 8000 -c:a libopencore_amrnb -b:a 12.2k", "", 8000},
        {"clip.aac", "-c:a aac -b:a 96k", "", 44100},
        {"clip.m4a", "-c:a aac -b:a 96k", "", 44100},
    };
    for (const clip_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path clip = make_clip(c.name, c.options, c.rate);
        // A new driver for each clip keeps output(0) the stream of the clip under test.
        test::fake_audio_driver driver;
        auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
        ASSERT_TRUE(player->open_file(clip.string()));
        ASSERT_TRUE(player->play());
        EXPECT_EQ(play_out(driver), reference_pcm(clip, c.reference_options));
    }

    // A 3GP clip with a video stream first: only the audio stream's packets reach the decoder.
    const std::filesystem::path movie = work_folder() / "clip.3gp";
    // The order of the -map options makes the video stream 0 and the audio stream 1, so a player
    // that simply took the first stream would fail. H.263 allows only certain picture sizes, and
    // 176x144 is one of them.
    ASSERT_EQ(ffmpeg("-f lavfi -i 'testsrc=size=176x144:rate=15:duration=1.5' -f lavfi -i "
                     "'sine=frequency=440:sample_rate=16000:duration=1.5' -map 0:v -map 1:a -c:v h263 -c:a aac -ar "
                     "16000 -ac 1 " +
                     test::shell_quoted(movie.string()) + " 2>&1"),
        "");
    test::fake_audio_driver driver;
    auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
    ASSERT_TRUE(player->open_file(movie.string()));
    ASSERT_TRUE(player->play());
    EXPECT_EQ(play_out(driver), reference_pcm(movie));
}

TEST(player_ffmpeg, bit_rate_estimated_mp3_takes_the_sum_of_its_packet_durations) {
    // A variable bit rate without a Xing header leaves no frame count in the file, so a duration
    // worked out from the bit rate would be only an estimate.
    const std::filesystem::path clip = make_clip("vbr.mp3", "-c:a libmp3lame -q:a 4 -write_xing 0", 44100, 2.0);
    const std::string probe = test::command_output("ffprobe -v error -select_streams a:0 -show_entries "
                                                   "stream=time_base:packet=duration -of csv=p=0 " +
                                                   test::shell_quoted(clip.string()));
    std::istringstream lines(probe);
    std::string line;
    std::int64_t sum = 0;
    std::int64_t num = 0;
    std::int64_t den = 0;
    while (std::getline(lines, line)) {
        // ffprobe prints the packet durations and the stream's time base as bare lines. The slash
        // tells them apart, so the order in which they come does not matter.
        if (line.find('/') != std::string::npos) {
            num = std::stoll(line.substr(0, line.find('/')));
            den = std::stoll(line.substr(line.find('/') + 1));
        } else if (!line.empty()) {
            sum += std::stoll(line);
        }
    }
    // Stops here if ffprobe gave no time base, since den is the divisor below.
    ASSERT_GT(den, 0);
    test::fake_audio_driver driver;
    auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
    ASSERT_TRUE(player->open_file(clip.string()));
    // Multiplying before dividing keeps the fraction until the end. With a time base of
    // 1/14112000, one packet of 368640 ticks gives 26122 microseconds; two seconds are about 28
    // million ticks, and their product with a million still fits easily into 64 bits.
    EXPECT_EQ(player->duration(), static_cast<std::uint64_t>(sum * num * 1000000 / den));
    // The summing read left the input at its start: playing gives the whole clip.
    ASSERT_TRUE(player->play());
    EXPECT_EQ(play_out(driver), reference_pcm(clip, "-flags2 +skip_manual"));
}

TEST(player_ffmpeg, repeats_with_silence_complete_once) {
    const std::filesystem::path clip = make_clip("repeat.wav", "-c:a pcm_s16le", 44100, 0.5);
    const std::vector<std::int16_t> once = reference_pcm(clip);
    test::fake_audio_driver driver;
    auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
    ASSERT_TRUE(player->open_file(clip.string()));
    int completions = 0;
    const std::uint8_t tag = 7;
    // Counts only when the stored byte comes back as 7, so the test covers the data as well as the
    // call.
    player->notify_any_done([&](std::uint8_t *data) { completions += *data == 7; }, &tag, 1);
    // Two repeats mean three passes. The pause is in microseconds: 500000 is 22050 frames at 44100
    // Hz.
    player->set_repeats(2, 500000);
    ASSERT_TRUE(player->play());
    std::vector<std::int16_t> expected = once;
    // Silence stands between the passes but not after the last one: 3 * 22050 + 2 * 22050 = 110250
    // samples.
    for (int pass = 0; pass < 2; pass++) {
        expected.insert(expected.end(), 22050, 0);
        expected.insert(expected.end(), once.begin(), once.end());
    }
    EXPECT_EQ(play_out(driver), expected);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(player->is_playing());

    // Without end, until stop; stop calls no completion.
    player->set_repeats(-1, 0);
    ASSERT_TRUE(player->play());
    std::vector<std::int16_t> endless;
    // 100000 frames are more than four passes of 22050, so the clip's end is crossed several
    // times. Pulling directly avoids play_out, which would run on to its limit.
    for (int i = 0; i < 100; i++) {
        driver.output(0)->pull(1000, &endless);
    }
    EXPECT_TRUE(driver.output(0)->playing);
    EXPECT_TRUE(player->stop());
    EXPECT_EQ(completions, 1);
}

TEST(player_ffmpeg, position_set_while_stopped_starts_playback_there) {
    const std::filesystem::path clip = make_clip("position.wav", "-c:a pcm_s16le", 44100, 3.0);
    const std::vector<std::int16_t> whole = reference_pcm(clip);
    test::fake_audio_driver driver;
    auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
    ASSERT_TRUE(player->open_file(clip.string()));
    // Set before play, so play has to start from the stored position and not reset it to zero.
    player->set_position(2000000);
    EXPECT_EQ(player->position(), 2000000u);
    ASSERT_TRUE(player->play());
    std::vector<std::int16_t> first;
    driver.output(0)->pull(4410, &first);
    // 4410 frames at 44100 Hz are 0.1 s, which moves the position from 2000000 to 2100000.
    EXPECT_EQ(player->position(), 2100000u);
    // Two seconds are 88200 frames, and in a mono clip that is also the sample index.
    EXPECT_EQ(first, std::vector<std::int16_t>(whole.begin() + 88200, whole.begin() + 88200 + 4410));
}

TEST(player_ffmpeg, refuses_urls_and_bad_encoder_settings) {
    test::captured_log log;
    test::fake_audio_driver driver;
    auto player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
    const std::filesystem::path clip = make_clip("listed.wav", "-c:a pcm_s16le", 8000, 0.2);
    // FFmpeg itself takes "concat:a|b" as a protocol that joins files. The named clip exists, so
    // the name would open if it were passed on as a URL.
    EXPECT_FALSE(player->open_file("concat:" + clip.string() + "|" + clip.string()));
    EXPECT_FALSE(player->play());
    // The destination encoding has to be chosen before its sample rate; without it the call fails
    // and logs the message once.
    EXPECT_FALSE(player->set_dest_sample_rate(8000));
    EXPECT_EQ(log.count("No encoder is initialized!"), 1);
    // The first letter is in the lowest byte: 0x75 is 'u' and 0x57, the highest, is 'W'.
    ASSERT_TRUE(player->set_dest_encoding(0x57414C75));  // "uLAW"
    EXPECT_EQ(player->dest_encoding(), 0x57414C75u);
    EXPECT_FALSE(player->set_dest_sample_rate(0));
    EXPECT_TRUE(player->set_dest_sample_rate(22050));
    // An encoding code that is not known is refused, even after a valid one was set.
    EXPECT_FALSE(player->set_dest_encoding(0x12345678));
}
