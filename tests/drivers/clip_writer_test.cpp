// The clip writers: the choice by extension and the acceptance of existing files as one table,
// WAV sessions read back by Python's wave module, AMR and AAC recordings probed by ffprobe and
// continued by a second session, and a failing session that must leave the old clip alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/audio/backend/ffmpeg/clip_writer_ffmpeg.h"
#include "drivers/audio/clip_writer.h"
#include "support/command_output.h"

using namespace ulmaro;

namespace {

// Runs the clip writers on real files and checks both what the writer object reports and what lies
// on the disk. A recording goes through start, one or more writes and stop; a second writer on the
// same path then shows what can be recovered from the file alone. Inputs are small hand-made files
// and generated tones, while ffprobe and Python read the results independently of the code under
// test. Each test names its own folder, which is emptied here first, because a leftover clip would
// be taken for one to continue.
std::filesystem::path fresh_folder(const std::string &name) {
    const std::filesystem::path folder = std::filesystem::path(ULMARO_BINARY_DIR) / "test_clip_writer" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void write_bytes(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
    // Opening for output cuts an existing file to nothing, so an empty vector leaves an empty
    // file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A header as the WAV writer writes it, with the data size given.
std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_size) {
    std::vector<std::uint8_t> h(44, 0);
    // Writes the low byte first through shifts, so the result does not depend on the host's byte
    // order: 36 becomes 24 00 00 00 in hex.
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8-byte start: 44 - 8 = 36 bytes of header, plus the data.
    put32(4, data_size + 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    h[20] = 1;
    h[22] = static_cast<std::uint8_t>(channels);
    put32(24, rate);
    // Bytes per second, at two bytes a sample: 16000 Hz stereo gives 16000 * 2 * 2 = 64000.
    put32(28, rate * channels * 2);
    h[32] = static_cast<std::uint8_t>(channels * 2);
    h[34] = 16;
    std::memcpy(h.data() + 36, "data", 4);
    put32(40, data_size);
    return h;
}

std::vector<std::int16_t> tone(std::size_t frames, double hz, std::uint32_t rate) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; i++) {
        // The peak of 8000 stays well inside 16 bits, so the cast cannot overflow.
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return samples;
}

std::string ffprobe(const std::string &entries, const std::filesystem::path &file) {
    // The output options drop section names and keys, which leaves one bare value per line. The
    // tests compare these lines directly or count them.
    return test::command_output("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                                " -of default=nw=1:nk=1 " + test::shell_quoted(file.string()));
}

}  // namespace

TEST(clip_writer, chosen_by_extension_and_by_what_the_file_holds) {
    const std::filesystem::path folder = fresh_folder("choice");
    write_bytes(folder / "thirty.wav", std::vector<std::uint8_t>(30, 1));
    write_bytes(folder / "empty.wav", {});
    write_bytes(folder / "header.wav", wav_header(16000, 2, 0));
    // The header promises 4 bytes of data but 5 follow, so the sizes disagree by one and the file
    // must be refused.
    std::vector<std::uint8_t> long_by_one = wav_header(8000, 1, 4);
    long_by_one.resize(44 + 5);
    write_bytes(folder / "long.wav", long_by_one);
    std::vector<std::uint8_t> mp3(400, 0xFF);
    write_bytes(folder / "song.mp3", mp3);

    struct writer_case {
        const char *name;
        bool made;
        std::uint32_t format;
        std::uint32_t rate;
        std::uint32_t channels;
        std::uint32_t bit_rate;
        bool content;
    };
    // An extension matches in either case, and an unknown or absent one means WAV. The PCM bit
    // rate is rate * channels * 16: 8000 mono gives 128000 and 16000 stereo 512000. A file of 30
    // bytes is too short for a WAV header and is refused, but an empty one is treated as new.
    const writer_case cases[] = {
        {"clip.AMR", true, drivers::clip_format_code_amr, 8000, 1, 12200, false},
        {"clip.wav", true, drivers::clip_format_code_pcm16, 8000, 1, 128000, false},
        {"clip.raw", true, drivers::clip_format_code_pcm16, 8000, 1, 128000, false},
        {"clip", true, drivers::clip_format_code_pcm16, 8000, 1, 128000, false},
        {"clip.m4a", true, drivers::clip_format_code_aac, 48000, 1, 64000, false},
        {"clip.mp4", true, drivers::clip_format_code_aac, 48000, 1, 64000, false},
        {"song.mp3", false, 0, 0, 0, 0, false},
        {"thirty.wav", false, 0, 0, 0, 0, false},
        {"empty.wav", true, drivers::clip_format_code_pcm16, 8000, 1, 128000, false},
        {"header.wav", true, drivers::clip_format_code_pcm16, 16000, 2, 512000, true},
        {"long.wav", false, 0, 0, 0, 0, false},
    };
    for (const writer_case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto writer = drivers::new_clip_writer(common::host_path((folder / c.name).string()));
        // Null is how a file that cannot be continued is refused, so the fields are read only
        // behind this check.
        ASSERT_EQ(writer != nullptr, c.made);
        if (writer) {
            EXPECT_EQ(writer->format(), c.format);
            EXPECT_EQ(writer->sample_rate, c.rate);
            EXPECT_EQ(writer->channels, c.channels);
            EXPECT_EQ(writer->bit_rate, c.bit_rate);
            // A header without any sound already counts as content, although no frames are stored:
            // it fixes the rate and the channel count.
            EXPECT_EQ(writer->has_content, c.content);
            EXPECT_EQ(writer->stored_frames, 0u);
        }
    }
    // Creating writers wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(folder / "clip.wav"));
}

TEST(clip_writer, setters_follow_the_lists_and_the_content) {
    const std::filesystem::path folder = fresh_folder("setters");
    auto wav = drivers::new_clip_writer(common::host_path((folder / "a.wav").string()));
    EXPECT_TRUE(wav->set_sample_rate(22050));
    EXPECT_TRUE(wav->set_channel_count(2));
    // For PCM the bit rate follows from the other two settings, 22050 * 2 * 16 = 705600, and
    // cannot be set by itself.
    EXPECT_EQ(wav->bit_rate, 705600u);
    EXPECT_FALSE(wav->set_bit_rate(64000));
    EXPECT_FALSE(wav->set_sample_rate(12345));
    // The bare header ties the new writer to 8000 Hz: setting the same rate again succeeds,
    // another one fails, and the supported list shrinks to that single value.
    write_bytes(folder / "b.wav", wav_header(8000, 1, 0));
    auto full = drivers::new_clip_writer(common::host_path((folder / "b.wav").string()));
    EXPECT_FALSE(full->set_sample_rate(16000));
    EXPECT_TRUE(full->set_sample_rate(8000));
    EXPECT_EQ(full->supported_sample_rates(), std::vector<std::uint32_t>{8000});

    auto amr = drivers::new_clip_writer(common::host_path((folder / "c.amr").string()));
    EXPECT_FALSE(amr->set_sample_rate(16000));
    EXPECT_TRUE(amr->set_bit_rate(7950));
    // Narrowband AMR has eight fixed bit rates, and 8000 is not among them; it is not rounded to
    // the nearby 7950.
    EXPECT_FALSE(amr->set_bit_rate(8000));
    EXPECT_EQ(amr->supported_bit_rates().size(), 8u);
}

TEST(clip_writer, wav_sessions_keep_a_true_header) {
    const std::filesystem::path folder = fresh_folder("wav");
    const std::filesystem::path file = folder / "rec.wav";
    auto writer = drivers::new_clip_writer(common::host_path(file.string()));
    // Nothing may be written before start, and a session that is running cannot be started again.
    EXPECT_FALSE(writer->write(nullptr, 0));
    ASSERT_TRUE(writer->start());
    EXPECT_FALSE(writer->start());
    const std::vector<std::int16_t> block = tone(160, 440, 8000);
    for (std::uint32_t i = 1; i <= 3; i++) {
        ASSERT_TRUE(writer->write(block.data(), 160));
        const std::vector<std::uint8_t> bytes = read_bytes(file);
        // The file is read in the middle of the session: 160 mono samples are 320 bytes, and both
        // they and the new data size must be on the disk after each write. A recording that breaks
        // off then still has a matching header.
        ASSERT_EQ(bytes.size(), 44 + 320 * i);
        // Two bytes are enough for these sizes: 960 is stored as 192 and 3, and 192 + 3 * 256 =
        // 960.
        EXPECT_EQ(bytes[40] | bytes[41] << 8, static_cast<int>(320 * i));
    }
    ASSERT_TRUE(writer->stop());
    EXPECT_EQ(writer->stored_frames, 480u);
    // stop moves the session's frames into stored_frames, 3 * 160 = 480, and leaves the session
    // count at zero.
    EXPECT_EQ(writer->session_frames, 0u);
    EXPECT_TRUE(writer->has_content);

    // A second writer continues the clip; Python's wave module reads both sessions.
    auto again = drivers::new_clip_writer(common::host_path(file.string()));
    ASSERT_TRUE(again && again->has_content);
    // The second writer knows the count only from the file: 960 bytes of data at two bytes a
    // frame.
    EXPECT_EQ(again->stored_frames, 480u);
    ASSERT_TRUE(again->start());
    ASSERT_TRUE(again->write(block.data(), 160));
    ASSERT_TRUE(again->stop());
    const std::string info = test::command_output(std::string(ULMARO_PYTHON) +
                                                  " -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                                                  "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), "
                                                  "w.getnframes(), len(w.readframes(10000)))' " +
                                                  test::shell_quoted(file.string()));
    // 480 + 160 = 640 frames, which read back as 1280 bytes. Data behind the size given in the
    // header would not be counted, so this checks the header too.
    EXPECT_EQ(info, "1 8000 2 640 1280\n");
}

TEST(clip_writer, amr_recording_reopens_with_its_bit_rate_and_continues) {
    const std::filesystem::path folder = fresh_folder("amr");
    const std::filesystem::path file = folder / "rec.amr";
    auto writer = drivers::new_clip_writer(common::host_path(file.string()));
    // Differs from the default of 12200, so finding 7400 after reopening proves that it was read
    // from the file.
    ASSERT_TRUE(writer->set_bit_rate(7400));
    ASSERT_TRUE(writer->start());
    const std::vector<std::int16_t> speech = tone(8000, 300, 8000);
    // Less than one encoder frame encodes nothing yet; stop encodes the rest as a short frame.
    ASSERT_TRUE(writer->write(speech.data(), 100));
    // The second block brings the total to 8000 samples, or 50 frames of 160, so the encoder has
    // to join the 100 samples it kept with the start of this block.
    ASSERT_TRUE(writer->write(speech.data() + 100, 7900));
    ASSERT_TRUE(writer->stop());
    // The session records into a file of its own beside the clip, which must be gone after a
    // successful stop.
    EXPECT_FALSE(std::filesystem::exists(folder / "rec.amr.recording"));

    // What the file holds is counted in whole 160-sample packets, the encoder's delay included.
    const auto packets = [&] {
        // One line is printed for each packet, so counting line ends counts packets.
        const std::string listed = ffprobe("packet=duration", file);
        return static_cast<std::uint64_t>(std::count(listed.begin(), listed.end(), '\n')) * 160;
    };
    auto reopened = drivers::new_clip_writer(common::host_path(file.string()));
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->has_content);
    EXPECT_EQ(reopened->bit_rate, 7400u);
    const std::uint64_t first = packets();
    // At least 8000, because the encoder's delay may add a packet to the 50 that the sound itself
    // fills.
    EXPECT_GE(first, 8000u);
    EXPECT_EQ(reopened->stored_frames, first);
    ASSERT_TRUE(reopened->start());
    ASSERT_TRUE(reopened->write(speech.data(), 8000));
    ASSERT_TRUE(reopened->stop());
    EXPECT_EQ(reopened->stored_frames, packets());
    // The same length of sound gives the same number of packets again, so continuing neither loses
    // old packets nor adds extra ones at the join.
    EXPECT_EQ(reopened->stored_frames, 2 * first);
    EXPECT_EQ(ffprobe("stream=codec_name,sample_rate", file), "amr_nb\n8000\n");
}

TEST(clip_writer, two_aac_sessions_make_one_continuous_clip) {
    const std::filesystem::path folder = fresh_folder("aac");
    const std::filesystem::path file = folder / "rec.mp4";
    const std::vector<std::int16_t> first = tone(48000, 440, 48000);
    {
        auto writer = drivers::new_clip_writer(common::host_path(file.string()));
        ASSERT_TRUE(writer->start());
        ASSERT_TRUE(writer->write(first.data(), first.size()));
        ASSERT_TRUE(writer->stop());
    }
    auto writer = drivers::new_clip_writer(common::host_path(file.string()));
    ASSERT_TRUE(writer && writer->has_content);
    const std::uint64_t after_first = writer->stored_frames;
    // One AAC frame is 1024 samples, so the count may miss the recorded length by up to a frame.
    // The second session has the same margin, measured from the count after the first.
    EXPECT_NEAR(static_cast<double>(after_first), 48000.0, 1024.0);
    ASSERT_TRUE(writer->start());
    ASSERT_TRUE(writer->write(first.data(), first.size()));
    ASSERT_TRUE(writer->stop());
    EXPECT_NEAR(static_cast<double>(writer->stored_frames), static_cast<double>(after_first) + 48000.0, 1024.0);
    EXPECT_EQ(ffprobe("stream=codec_name,profile,sample_rate", file), "aac\nLC\n48000\n");
    // One clip of about two seconds, without a gap or an overlap between the sessions.
    const double seconds = std::stod(ffprobe("stream=duration", file));
    // 0.05 s is 2400 samples, a little over two AAC frames; a clip that held only one of the
    // sessions would be far outside it.
    EXPECT_NEAR(seconds, 2.0, 0.05);
}

TEST(clip_writer, a_failing_session_leaves_the_old_clip_as_it_was) {
    const std::filesystem::path folder = fresh_folder("failing");
    const std::filesystem::path file = folder / "rec.amr";
    {
        auto writer = drivers::new_clip_writer(common::host_path(file.string()));
        const std::vector<std::int16_t> speech = tone(1600, 300, 8000);
        ASSERT_TRUE(writer->start());
        ASSERT_TRUE(writer->write(speech.data(), speech.size()));
        ASSERT_TRUE(writer->stop());
    }
    const std::vector<std::uint8_t> old = read_bytes(file);
    // The session's own file cannot be made: the session fails after reading the old clip.
    std::filesystem::create_directories(folder / "rec.amr.recording");
    auto writer = drivers::new_clip_writer(common::host_path(file.string()));
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(writer->start());
    // Compared byte for byte, because a clip that was rewritten with the same sound would also
    // count as changed.
    EXPECT_EQ(read_bytes(file), old);
    // The failed start leaves no session open, so writing is refused as it is before any start.
    EXPECT_FALSE(writer->write(nullptr, 0));
}
