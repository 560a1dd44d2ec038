// The SoundFont MIDI player on banks and songs that Python scripts make: a bank of two looped
// sines (440 Hz in bank 0, 1 kHz in the drum bank 128) and songs written with mido, whose own
// playback times the onsets must meet within one 64-frame block. Repeats with their silence,
// one completion, bank swaps, a failed bank and a driver without streams.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/stream.h"
#include "drivers/audio/backend/tinysoundfont/player_tsf.h"
#include "drivers/audio/player.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/process_folder.h"
#include "support/fake_audio_driver.h"

using namespace ulmaro;

namespace {

constexpr std::size_t rate = 44100;

std::filesystem::path work_folder() {
    static const test::process_folder folder("midi_player");
    return folder.path();
}

std::string python(const std::string &script, const std::string &arguments) {
    return test::command_output(test::shell_quoted(ULMARO_PYTHON) + " " +
                                test::shell_quoted(std::string(ULMARO_SOURCE_DIR) + "/tests/drivers/" + script) + " " +
                                arguments);
}

std::string bank(bool swapped) {
    const std::filesystem::path path = work_folder() / (swapped ? "swapped.sf2" : "sines.sf2");
    python("make_soundfont.py", test::shell_quoted(path.string()) + (swapped ? " --swap" : ""));
    return path.string();
}

struct song_info {
    std::string path;
    // (channel, seconds) of every note on, as mido plays the song.
    std::vector<std::pair<int, double>> onsets;
    double end = 0;
};

song_info song(const std::string &kind) {
    song_info info;
    info.path = (work_folder() / (kind + ".mid")).string();
    std::istringstream lines(python("make_midi.py", kind + " " + test::shell_quoted(info.path)));
    for (std::string word; lines >> word;) {
        if (word == "on") {
            int channel = 0;
            double at = 0;
            lines >> channel >> at;
            info.onsets.emplace_back(channel, at);
        } else if (word == "end") {
            lines >> info.end;
        }
    }
    return info;
}

// The left channel of the interleaved frames.
std::vector<std::int16_t> left(const std::vector<std::int16_t> &frames) {
    std::vector<std::int16_t> out(frames.size() / 2);
    for (std::size_t i = 0; i < out.size(); i++) {
        out[i] = frames[i * 2];
    }
    return out;
}

// The frequency over a stretch, by counting zero crossings.
double frequency(const std::vector<std::int16_t> &s, std::size_t from, std::size_t to) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; i++) {
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    }
    return crossings / 2.0 * rate / static_cast<double>(to - from);
}

// The first frame at or after `from` that sounds, or the end.
std::size_t next_onset(const std::vector<std::int16_t> &s, std::size_t from) {
    while (from < s.size() && std::abs(s[from]) < 200) {
        from++;
    }
    return from;
}
// The first of 64 frames in a row that stay within FluidSynth's dither.
std::size_t next_silence(const std::vector<std::int16_t> &s, std::size_t from) {
    std::size_t quiet = 0;
    for (; from < s.size(); from++) {
        quiet = std::abs(s[from]) <= 2 ? quiet + 1 : 0;
        if (quiet == 64) {
            return from - 63;
        }
    }
    return from;
}

struct midi_player_test : ::testing::Test {
    midi_player_test() { driver.set_bank_path(drivers::midi_bank_sf2, common::host_path(bank(false))); }

    std::unique_ptr<drivers::player> make() { return drivers::new_audio_player(&driver, drivers::player_type_tsf); }
    // Pulls the player's stream in host requests of an odd size.
    std::vector<std::int16_t> pull(std::size_t frames) {
        std::vector<std::int16_t> out;
        for (std::size_t done = 0; done < frames; done += 1000) {
            driver.pull(std::min<std::size_t>(1000, frames - done), &out);
        }
        return left(out);
    }

    test::fake_audio_driver driver;
};

}  // namespace

TEST_F(midi_player_test, onsets_meet_the_song_times_and_the_drum_channel_uses_bank_128) {
    const song_info notes = song("notes");
    ASSERT_EQ(notes.onsets.size(), 3u);
    std::unique_ptr<drivers::player> player = make();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->type(), 3);
    ASSERT_TRUE(player->open_file(notes.path));
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->is_playing());
    ASSERT_EQ(driver.output_count(), 1u);
    EXPECT_EQ(driver.output(0)->sample_rate(), 44100u);
    EXPECT_EQ(driver.output(0)->channels(), 2);
    const std::vector<std::int16_t> s = pull(static_cast<std::size_t>((notes.end + 0.5) * rate));
    std::size_t at = 0;
    for (const auto &[channel, seconds] : notes.onsets) {
        SCOPED_TRACE(seconds);
        at = next_onset(s, at);
        const double expected = seconds * rate;
        // Within one block of the song's time, and the few frames the attack takes to rise.
        // FluidSynth's player takes a tempo change (here at 1 s) at the start of the block that
        // reaches it, so the notes after it may slip by one block more.
        const double blocks = seconds > 1.0 ? 2 : 1;
        EXPECT_NEAR(static_cast<double>(at), expected, 64 * blocks + 16);
        EXPECT_NEAR(frequency(s, at + 500, at + 8000), channel == 9 ? 1000.0 : 440.0, 8.0);
        at = next_silence(s, at);
    }
    EXPECT_FALSE(player->is_playing());
}

TEST_F(midi_player_test, repeats_play_twice_with_their_silence_and_complete_once) {
    const song_info second = song("second");
    std::unique_ptr<drivers::player> player = make();
    ASSERT_TRUE(player->open_file(second.path));
    int completions = 0;
    const std::uint8_t tag = 7;
    std::uint8_t seen = 0;
    player->notify_any_done([&](std::uint8_t *data) { completions++, seen = *data; }, &tag, 1);
    player->set_repeats(1, 1000000);
    ASSERT_TRUE(player->play());
    const std::vector<std::int16_t> s = pull(5 * rate);
    // Each pass: the note from its start, then the rest of the song and a second of zeros.
    const std::size_t first = next_onset(s, 0);
    EXPECT_LE(first, 64u + 16);
    const std::size_t first_end = next_silence(s, first);
    const std::size_t second_start = next_onset(s, first_end);
    const double pass = second.end * rate;
    EXPECT_NEAR(static_cast<double>(second_start), pass + rate, 64 + 16);
    // The silence between the passes is exact.
    for (std::size_t i = static_cast<std::size_t>(pass) + 64; i < second_start - 64; i++) {
        ASSERT_LE(std::abs(s[i]), i < static_cast<std::size_t>(pass) + 128 ? 2 : 0) << i;
    }
    const std::size_t after = next_onset(s, next_silence(s, second_start));
    EXPECT_EQ(after, s.size());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(seen, 7);
    EXPECT_FALSE(player->is_playing());

    // No silence between passes without it; the count was used up, so set it again.
    completions = 0;
    player->set_repeats(1, 0);
    ASSERT_TRUE(player->play());
    const std::vector<std::int16_t> t = pull(3 * rate);
    const std::size_t again = next_onset(t, next_silence(t, next_onset(t, 0)));
    EXPECT_NEAR(static_cast<double>(again), pass, 64 + 16);
    EXPECT_EQ(completions, 1);
}

TEST_F(midi_player_test, stop_pause_volume_position_and_streams) {
    const song_info notes = song("notes");
    std::unique_ptr<drivers::player> player = make();
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(notes.path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    common::ro_buf_stream stream(bytes.data(), bytes.size());
    ASSERT_TRUE(player->open_stream(&stream));
    ASSERT_TRUE(player->play());
    pull(rate / 2);
    EXPECT_TRUE(driver.output(0)->is_playing());
    EXPECT_TRUE(player->stop());
    EXPECT_FALSE(player->is_playing());
    const std::vector<std::int16_t> quiet = pull(2000);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](std::int16_t v) { return v == 0; }));

    EXPECT_TRUE(player->set_volume(4));
    EXPECT_FLOAT_EQ(driver.output(0)->get_volume(), 0.4f);
    EXPECT_FALSE(player->set_volume(11));
    EXPECT_EQ(player->volume(), 4);

    test::captured_log log;
    const std::uint64_t before = player->position();
    player->set_position(0);
    EXPECT_EQ(log.count("Set position is not yet supported with TSF driver!"), 1);
    EXPECT_EQ(player->position(), before);
    EXPECT_GT(before, 500000u);

    player->pause();
    EXPECT_TRUE(driver.output(0)->is_paused());
    EXPECT_TRUE(player->play());
    EXPECT_FALSE(driver.output(0)->is_paused());

    // Data that is no MIDI file keeps the song open before.
    const std::uint8_t junk[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0};
    common::ro_buf_stream bad(junk, sizeof(junk));
    EXPECT_FALSE(player->open_stream(&bad));
    EXPECT_FALSE(player->open_file((work_folder() / "missing.mid").string()));
    EXPECT_TRUE(player->play());
}

TEST_F(midi_player_test, a_bank_change_swaps_the_sound_and_a_failed_bank_refuses_opens) {
    const song_info second = song("second");
    std::unique_ptr<drivers::player> player = make();
    ASSERT_TRUE(player->open_file(second.path));
    ASSERT_TRUE(player->play());
    std::vector<std::int16_t> s = pull(rate / 4);
    EXPECT_NEAR(frequency(s, 1000, 8000), 440.0, 8.0);

    driver.set_bank_path(drivers::midi_bank_sf2, common::host_path(bank(true)));
    player->stop();
    ASSERT_TRUE(player->play());
    s = pull(rate / 4);
    EXPECT_NEAR(frequency(s, 1000, 8000), 1000.0, 8.0);

    {
        test::captured_log log;
        driver.set_bank_path(drivers::midi_bank_sf2, common::host_path((work_folder() / "none.sf2").string()));
        EXPECT_EQ(log.count("Fail to load new SF2 bank for TSF!"), 1);
    }
    // The old bank stays.
    player->stop();
    ASSERT_TRUE(player->play());
    s = pull(rate / 4);
    EXPECT_NEAR(frequency(s, 1000, 8000), 1000.0, 8.0);

    // A player made while the bank is missing has none, and bank changes do not revive it.
    test::captured_log log;
    std::unique_ptr<drivers::player> broken = make();
    EXPECT_EQ(log.count("Failed to load SF2 bank: "), 1);
    EXPECT_FALSE(broken->open_file(second.path));
    EXPECT_FALSE(broken->play());
    driver.set_bank_path(drivers::midi_bank_sf2, common::host_path(bank(false)));
    EXPECT_FALSE(broken->open_file(second.path));

    // Without an output stream a player acts as one whose bank failed.
    driver.refuse_streams = true;
    std::unique_ptr<drivers::player> streamless = make();
    EXPECT_FALSE(streamless->open_file(second.path));
    EXPECT_FALSE(streamless->play());
    EXPECT_FALSE(streamless->set_volume(3));
    streamless->pause();
    EXPECT_EQ(streamless->position(), 0u);
}

TEST_F(midi_player_test, midi_clips_pick_the_soundfont_player_first) {
    const song_info second = song("second");
    EXPECT_EQ(drivers::get_suitable_player_types_for_file(&driver, second.path), (std::vector<int>{3, 1}));
    EXPECT_EQ(drivers::new_audio_player(&driver, drivers::player_type_minibae), nullptr);
}
