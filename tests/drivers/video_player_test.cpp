// The FFmpeg video player against FFmpeg's own tool: clips the ffmpeg tool makes (3GP with
// MPEG-4 and AMR, MP4 with H.264 and AAC, audio only, video only, and a stream whose picture
// size changes midway), pictures equal to `ffmpeg -sws_flags bilinear -pix_fmt rgba` of the
// same file, the audio ring's samples equal to `ffmpeg -f s16le`, pacing on an injected clock,
// range play, pause and resume, stop, and the suspend flags.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/video/video_player.h"
#include "support/command_output.h"
#include "support/fake_audio_driver.h"

using namespace ulmaro;

namespace {

std::filesystem::path work_folder() {
    const std::filesystem::path folder = std::filesystem::path(ULMARO_BINARY_DIR) / "test_video_player";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string ffmpeg(const std::string &arguments) {
    return test::command_output(test::shell_quoted(ULMARO_FFMPEG) + " -hide_banner -loglevel error -y " + arguments);
}

const std::string picture_source = "-f lavfi -i testsrc=size=176x144:rate=15:duration=2";
const std::string tone_source = "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=2";

// Made once per run: the name, then the ffmpeg arguments between the inputs and the output.
// Each test runs in a process of its own, several at once: a clip is written under a name of
// this process's and then renamed, so no test reads another's half-written file.
std::filesystem::path clip(const std::string &name, const std::string &arguments) {
    const std::filesystem::path path = work_folder() / name;
    if (!std::filesystem::exists(path)) {
        const std::filesystem::path partial = work_folder() / (std::to_string(getpid()) + "." + name);
        EXPECT_EQ(ffmpeg(arguments + " " + test::shell_quoted(partial.string()) + " 2>&1"), "");
        std::filesystem::rename(partial, path);
    }
    return path;
}

std::filesystem::path clip_3gp() {
    return clip("clip.3gp", picture_source + " " + tone_source + " -c:v mpeg4 -g 15 -c:a libopencore_amrnb -ar 8000 -ac 1");
}
std::filesystem::path clip_mp4() {
    return clip("clip.mp4", picture_source + " -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
                            "-c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac -ac 1");
}
std::filesystem::path video_only() {
    return clip("video_only.mp4", picture_source + " -c:v mpeg4 -g 15");
}
std::filesystem::path audio_only() {
    return clip("audio_only.3gp", tone_source + " -c:a libopencore_amrnb -ar 8000 -ac 1");
}
// Two MPEG-2 video elementary streams, 176x144 then 320x240, joined byte by byte.
std::filesystem::path size_change() {
    const std::filesystem::path joined = work_folder() / "size_change.m2v";
    if (!std::filesystem::exists(joined)) {
        const std::filesystem::path a = clip("part_a.m2v", "-f lavfi -i testsrc=size=176x144:rate=15:duration=1 -c:v mpeg2video");
        const std::filesystem::path b = clip("part_b.m2v", "-f lavfi -i testsrc=size=320x240:rate=15:duration=1 -c:v mpeg2video");
        const std::filesystem::path partial = work_folder() / (std::to_string(getpid()) + ".size_change.m2v");
        test::command_output("cat " + test::shell_quoted(a.string()) + " " + test::shell_quoted(b.string()) + " > " +
                             test::shell_quoted(partial.string()));
        std::filesystem::rename(partial, joined);
    }
    return joined;
}

// ffmpeg's RGBA pictures of the clip, one string of width x height x 4 bytes each.
std::vector<std::string> reference_pictures(const std::filesystem::path &path, int width, int height) {
    const std::string bytes = ffmpeg("-i " + test::shell_quoted(path.string()) +
                                     " -map 0:v:0 -sws_flags bilinear -f rawvideo -pix_fmt rgba -");
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    std::vector<std::string> out;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        out.push_back(bytes.substr(at, size));
    }
    return out;
}

std::vector<std::int16_t> reference_pcm(const std::filesystem::path &path) {
    const std::string bytes = ffmpeg("-i " + test::shell_quoted(path.string()) + " -map 0:a:0 -f s16le -");
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A clock that only moves when the player sleeps; the sleeps also yield for a moment, so that
// a player that only sleeps does not spin.
struct fake_clock {
    std::atomic<std::uint64_t> now{1'000'000};
    std::atomic<std::uint64_t> sleeps{0};

    drivers::video_clock make() {
        return {[this] { return now.load(); },
            [this](std::uint64_t us) {
                now += us;
                sleeps++;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }};
    }
};

struct picture {
    std::string pixels;
    std::uint64_t position;
    std::uint64_t time;
    vec2 size;
};

// A player on a fake audio driver with the fake clock, recording what its callbacks get.
struct harness {
    explicit harness(bool keep_pixels = true) : keep_pixels(keep_pixels) {
        player = drivers::new_video_player(&audio, clock.make());
        player->frame_callback = {[](void *user, const std::uint8_t *pixels, std::size_t count) {
                                      auto *self = static_cast<harness *>(user);
                                      const std::lock_guard guard(self->mutex);
                                      self->pictures.push_back({self->keep_pixels ? std::string(reinterpret_cast<const char *>(pixels), count)
                                                                                  : std::string(),
                                          self->player->position(), self->clock.now.load(), self->player->video_size()});
                                      self->byte_counts.push_back(count);
                                  },
            this};
        player->done_callback = {[](void *user, std::int32_t status) {
                                     auto *self = static_cast<harness *>(user);
                                     const std::lock_guard guard(self->mutex);
                                     self->done.push_back(status);
                                 },
            this};
    }

    // Pulls the output stream (when there is one) as the player's clock goes, as a host would,
    // until the done callback came; the PCM pulled.
    std::vector<std::int16_t> run_to_end() {
        std::vector<std::int16_t> pcm;
        const std::uint64_t start = clock.now;
        std::uint64_t pulled = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                const std::lock_guard guard(mutex);
                if (!done.empty()) {
                    break;
                }
            }
            test::fake_output_stream *out = audio.output(0);
            const std::uint64_t due = out ? (clock.now - start) * out->sample_rate() / 1'000'000 : 0;
            if (out && out->playing && due > pulled) {
                out->pull(static_cast<std::size_t>(due - pulled), &pcm);
                pulled = due;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return pcm;
    }
    std::size_t picture_count() {
        const std::lock_guard guard(mutex);
        return pictures.size();
    }
    std::vector<std::int32_t> done_calls() {
        const std::lock_guard guard(mutex);
        return done;
    }

    test::fake_audio_driver audio;
    fake_clock clock;
    bool keep_pixels;
    std::mutex mutex;
    std::vector<picture> pictures;
    std::vector<std::size_t> byte_counts;
    std::vector<std::int32_t> done;
    std::unique_ptr<drivers::video_player> player;
};

struct clip_case {
    const char *name;
    std::filesystem::path (*make)();
};

class video_clip_test : public testing::TestWithParam<clip_case> {};

}  // namespace

// Every picture of the clip equals ffmpeg's bilinear RGBA conversion; pictures come one frame
// interval apart on the player's clock; the done callback comes once, with 0.
TEST_P(video_clip_test, pictures_equal_ffmpeg_at_the_stream_rate) {
    const std::filesystem::path path = GetParam().make();
    harness h;
    ASSERT_TRUE(h.player->open_file(path.string()));
    EXPECT_EQ(h.player->video_size(), vec2(176, 144));
    EXPECT_FLOAT_EQ(h.player->fps(), 15.0f);
    EXPECT_NEAR(static_cast<double>(h.player->duration()), 2'000'000.0, 100'000.0);
    h.player->play(nullptr);
    h.run_to_end();
    h.player->stop();

    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
    const std::vector<std::string> expected = reference_pictures(path, 176, 144);
    ASSERT_EQ(h.pictures.size(), expected.size());
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(h.pictures.front().pixels == expected.front());
    EXPECT_TRUE(h.pictures.back().pixels == expected.back());
    std::size_t equal = 0;
    for (std::size_t i = 0; i < expected.size(); i++) {
        equal += h.pictures[i].pixels == expected[i];
        EXPECT_EQ(h.byte_counts[i], 176u * 144u * 4u);
    }
    EXPECT_EQ(equal, expected.size());
    // The pace is kept after each picture: the first interval starts with the second picture.
    for (std::size_t i = 2; i < h.pictures.size(); i++) {
        EXPECT_EQ(h.pictures[i].time - h.pictures[i - 1].time, 66'666u) << i;
        EXPECT_GT(h.pictures[i].position, h.pictures[i - 1].position) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(clips, video_clip_test,
    testing::Values(clip_case{"mpeg4_amr_3gp", clip_3gp}, clip_case{"h264_aac_mp4", clip_mp4},
        clip_case{"mpeg4_video_only", video_only}),
    [](const testing::TestParamInfo<clip_case> &info) { return std::string(info.param.name); });

// The sound track reaches the output stream as ffmpeg decodes it; the done callback waits until
// the host pulled it all.
TEST(video_player_test, audio_reaches_the_output_stream_as_ffmpeg_decodes_it) {
    const std::filesystem::path path = clip_3gp();
    const std::vector<std::int16_t> expected = reference_pcm(path);
    harness h(false);
    ASSERT_TRUE(h.player->open_file(path.string()));
    ASSERT_EQ(h.audio.output_count(), 1u);
    EXPECT_EQ(h.audio.output(0)->sample_rate(), 8000u);
    EXPECT_EQ(h.audio.output(0)->channels(), 1);
    h.player->play(nullptr);
    std::vector<std::int16_t> pcm = h.run_to_end();
    h.player->stop();
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
    // What follows the track is silence.
    ASSERT_GE(pcm.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pcm.begin()));
    EXPECT_TRUE(std::all_of(pcm.begin() + static_cast<std::ptrdiff_t>(expected.size()), pcm.end(),
        [](std::int16_t s) { return s == 0; }));
}

TEST(video_player_test, audio_only_media_plays_sound_without_pictures) {
    const std::filesystem::path path = audio_only();
    const std::vector<std::int16_t> expected = reference_pcm(path);
    harness h(false);
    ASSERT_TRUE(h.player->open_file(path.string()));
    EXPECT_EQ(h.player->video_size(), vec2(0, 0));
    h.player->play(nullptr);
    const std::vector<std::int16_t> pcm = h.run_to_end();
    h.player->stop();
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
    EXPECT_EQ(h.picture_count(), 0u);
    EXPECT_EQ(h.player->position(), 0u);
    ASSERT_GE(pcm.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pcm.begin()));
}

// The scaler and the buffer follow the pictures: the byte count and the size change with them.
TEST(video_player_test, a_size_change_midway_gives_new_byte_counts) {
    const std::filesystem::path path = size_change();
    harness h;
    ASSERT_TRUE(h.player->open_file(path.string()));
    h.player->play(nullptr);
    h.run_to_end();
    h.player->stop();
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
    const std::vector<std::string> small = reference_pictures(work_folder() / "part_a.m2v", 176, 144);
    const std::vector<std::string> large = reference_pictures(work_folder() / "part_b.m2v", 320, 240);
    // The sizes of ffmpeg's own decode of the joined stream, in order.
    const std::string info = ffmpeg("-loglevel info -i " + test::shell_quoted(path.string()) +
                                    " -vf showinfo -f null - 2>&1 | grep -o ' s:[0-9]*x[0-9]*'");
    std::vector<vec2> sizes;
    for (std::size_t at = info.find("s:"); at != std::string::npos; at = info.find("s:", at + 2)) {
        sizes.push_back(vec2(std::stoi(info.substr(at + 2)), std::stoi(info.substr(info.find('x', at) + 1))));
    }
    ASSERT_EQ(h.pictures.size(), sizes.size());
    ASSERT_GT(sizes.size(), large.size());
    for (std::size_t i = 0; i < h.pictures.size(); i++) {
        EXPECT_EQ(h.pictures[i].size, sizes[i]) << i;
        EXPECT_EQ(h.byte_counts[i], static_cast<std::size_t>(sizes[i].x) * sizes[i].y * 4) << i;
    }
    EXPECT_EQ(sizes.front(), vec2(176, 144));
    EXPECT_TRUE(h.pictures.back().pixels == large.back());
    EXPECT_TRUE(h.pictures.front().pixels == small.front());
    EXPECT_EQ(h.player->video_size(), vec2(320, 240));
}

// Pictures above the player's limit are never decoded: a media that declares them plays without
// its picture track (and does not open without sound), and those that appear midway are dropped.
TEST(video_player_test, pictures_above_the_limit_are_left_out) {
    const std::string huge = "-f lavfi -i testsrc=size=4096x2304:rate=5:duration=0.4";
    const std::filesystem::path silent = clip("huge.m4v", huge + " -c:v mpeg4");
    const std::filesystem::path sounding =
        clip("huge.3gp", huge + " " + tone_source + " -c:v mpeg4 -c:a libopencore_amrnb -ar 8000 -ac 1 -shortest");
    {
        harness h(false);
        EXPECT_FALSE(h.player->open_file(silent.string()));
    }
    {
        harness h(false);
        ASSERT_TRUE(h.player->open_file(sounding.string()));
        EXPECT_EQ(h.player->video_size(), vec2(0, 0));
        h.player->play(nullptr);
        h.run_to_end();
        h.player->stop();
        EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
        EXPECT_EQ(h.picture_count(), 0u);
    }
    // A small stream, then the huge one, joined: only the small pictures come.
    const std::filesystem::path joined = work_folder() / "grows.m4v";
    if (!std::filesystem::exists(joined)) {
        const std::filesystem::path small =
            clip("small.m4v", "-f lavfi -i testsrc=size=176x144:rate=5:duration=0.4 -c:v mpeg4");
        const std::filesystem::path partial = work_folder() / (std::to_string(getpid()) + ".grows.m4v");
        test::command_output("cat " + test::shell_quoted(small.string()) + " " + test::shell_quoted(silent.string()) +
                             " > " + test::shell_quoted(partial.string()));
        std::filesystem::rename(partial, joined);
    }
    harness h(false);
    ASSERT_TRUE(h.player->open_file(joined.string()));
    h.player->play(nullptr);
    h.run_to_end();
    h.player->stop();
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
    ASSERT_FALSE(h.byte_counts.empty());
    for (const std::size_t count : h.byte_counts) {
        EXPECT_EQ(count, 176u * 144 * 4);
    }
    EXPECT_EQ(h.player->video_size(), vec2(176, 144));
}

// Pictures before the start are not delivered; the first one at the end stops playback with the
// position at the end and one done callback.
TEST(video_player_test, range_play_delivers_only_the_range) {
    harness h(false);
    ASSERT_TRUE(h.player->open_file(video_only().string()));
    const std::uint64_t range[2] = {500'000, 1'000'000};
    h.player->play(range);
    h.run_to_end();
    h.player->stop();
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
    ASSERT_FALSE(h.pictures.empty());
    EXPECT_GE(h.pictures.front().position, 500'000u);
    EXPECT_LT(h.pictures.front().position, 500'000u + 66'667u);
    EXPECT_LT(h.pictures.back().position, 1'000'000u);
    EXPECT_EQ(h.player->position(), 1'000'000u);
    // Frames 8 to 14 of the 15 a second.
    EXPECT_EQ(h.pictures.size(), 7u);
}

// Pause keeps the position and a play without range resumes there; stop calls no done
// callback; a second open is refused while the first media is open.
TEST(video_player_test, pause_resumes_and_stop_reports_nothing) {
    harness h(false);
    ASSERT_TRUE(h.player->open_file(video_only().string()));
    EXPECT_FALSE(h.player->open_file(clip_3gp().string()));
    EXPECT_EQ(h.player->video_size(), vec2(176, 144));

    h.player->play(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.picture_count() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    h.player->pause();
    const std::size_t before = h.picture_count();
    const std::uint64_t paused_at = h.player->position();
    ASSERT_GE(before, 5u);
    EXPECT_EQ(paused_at, h.pictures.back().position);
    EXPECT_TRUE(h.done_calls().empty());

    h.player->play(nullptr);
    h.run_to_end();
    h.player->stop();
    ASSERT_GT(h.pictures.size(), before);
    EXPECT_GE(h.pictures[before].position, paused_at);
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});

    // A stop in the middle, twice: no done callback.
    h.done.clear();
    h.player->set_position(0);
    h.player->play(nullptr);
    h.player->stop();
    h.player->stop();
    EXPECT_TRUE(h.done_calls().empty());
}

TEST(video_player_test, positions_and_volumes_are_limited) {
    harness h(false);
    h.player->set_position(5'000'000);
    EXPECT_EQ(h.player->position(), 0u);
    ASSERT_TRUE(h.player->open_file(clip_3gp().string()));
    const std::uint64_t duration = h.player->duration();
    h.player->set_position(duration + 1'000'000);
    EXPECT_EQ(h.player->position(), duration);
    h.player->set_position(700'000);
    EXPECT_EQ(h.player->position(), 700'000u);

    for (const int volume : {-1, 11}) {
        EXPECT_TRUE(h.player->set_volume(volume));
        EXPECT_EQ(h.player->volume(), 10);
    }
    EXPECT_TRUE(h.player->set_volume(4));
    EXPECT_EQ(h.player->volume(), 4);
    EXPECT_FLOAT_EQ(h.audio.output(0)->get_volume(), 0.4f);
    EXPECT_EQ(h.player->max_volume(), 10);

    h.player->close();
    EXPECT_EQ(h.player->position(), 0u);
    EXPECT_EQ(h.player->duration(), 0u);
    EXPECT_EQ(h.player->video_size(), vec2(0, 0));
    EXPECT_EQ(h.audio.output_count(), 0u);
    EXPECT_EQ(h.player->volume(), 4);
    EXPECT_FALSE(h.player->open_file((work_folder() / "missing.3gp").string()));
    EXPECT_FALSE(h.player->open_stream(nullptr));
}

// While the audio driver is suspended the thread only sleeps; the pictures come once it resumes.
TEST(video_player_test, suspend_flags_only_sleep) {
    harness h(false);
    ASSERT_TRUE(h.player->open_file(video_only().string()));
    h.audio.set_suspend_flags(1);
    h.player->play(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.clock.sleeps < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(h.picture_count(), 0u);
    h.audio.clear_suspend_flags(1);
    h.run_to_end();
    h.player->stop();
    EXPECT_EQ(h.picture_count(), 30u);
    EXPECT_EQ(h.done_calls(), std::vector<std::int32_t>{0});
}
