// The clip player and the clip writers as real-time factors (seconds of audio per second of
// work, the counter "rtf"), each beside the ffmpeg tool doing the same work on the same audio in
// the same run (its user time from -benchmark): decoding a 30-second MP3 clip into 16-bit PCM
// through the player's fill, and encoding 30 seconds of PCM into AAC in MP4 and into AMR.

#include "drivers/audio/clip_writer.h"
#include "drivers/audio/player.h"
#include "support/fake_audio_driver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

// The clips are made once by ffmpeg, in files(), and shared by all six benchmarks, so both sides
// of a pair work on the same audio; this constant has to match the duration in the ffmpeg
// commands, since report takes it as the length of each pass. Benchmarks of the player and writers
// time themselves with a steady clock, and those of ffmpeg sum the user time it prints, so one
// figure is wall time and the other processor time. Both sums go to report, which turns them into
// the counter.
constexpr double clip_seconds = 30;

struct bench_files {
    bench_files() {
        // mkdtemp writes the chosen name over the six X, so the pattern must be a writable array
        // and not a literal.
        char pattern[] = "/tmp/ulmaro-clip-bench.XXXXXX";
        if (const char *made = ::mkdtemp(pattern)) {
            folder = made;
            mp3 = folder + "/clip.mp3";
            raw44 = folder + "/clip44.raw";
            raw8 = folder + "/clip8.raw";
            const std::string source = " -hide_banner -loglevel error -y -f lavfi -i "
                                       "sine=frequency=440:sample_rate=44100:duration=30 -ac 1 ";
            // The && chain stops at the first command that fails, and made_ok stays false, as it
            // does when no folder could be made.
            made_ok = std::system((std::string(ULMARO_FFMPEG) + source + "-c:a libmp3lame -q:a 4 " + mp3).c_str()) == 0 &&
                      std::system((std::string(ULMARO_FFMPEG) + source + "-f s16le " + raw44).c_str()) == 0 &&
                      std::system((std::string(ULMARO_FFMPEG) + source + "-ar 8000 -f s16le " + raw8).c_str()) == 0;
            pcm44 = read(raw44);
            pcm8 = read(raw8);
        }
    }
    ~bench_files() {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
    static std::vector<std::int16_t> read(const std::string &path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        // Opening at the end makes tellg the file's size; two bytes a sample turn 2,646,000 bytes
        // of the 44,100 Hz clip into 1,323,000 samples.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(in.tellg()) / 2);
        in.seekg(0);
        in.read(reinterpret_cast<char *>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        return samples;
    }

    bool made_ok = false;
    std::string folder, mp3, raw44, raw8;
    std::vector<std::int16_t> pcm44, pcm8;
};

const bench_files &files() {
    // Built on the first call and destroyed at exit, which removes the folder.
    static const bench_files made;
    return made;
}

// The user time ffmpeg reports for the command's work.
double ffmpeg_utime(const std::string &arguments) {
    // ffmpeg writes its report to stderr, and popen reads stdout, hence the redirection.
    const std::string command = std::string(ULMARO_FFMPEG) + " -hide_banner -nostats -benchmark -y " + arguments + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    char line[512];
    double utime = 0;
    while (pipe && std::fgets(line, sizeof(line), pipe)) {
        // A line of another form leaves utime as it was, so if none matches the result stays 0.
        std::sscanf(line, "bench: utime=%lfs", &utime);
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return utime;
}

void report(benchmark::State &state, double seconds_of_work) {
    // Three passes over 30 seconds in 0.9 s of work give 100. No measured work, as when ffmpeg
    // failed, gives 0 and avoids the division.
    state.counters["rtf"] = seconds_of_work > 0 ? clip_seconds * static_cast<double>(state.iterations()) / seconds_of_work : 0;
}

void player_decode_and_fill(benchmark::State &state) {
    if (!files().made_ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    test::fake_audio_driver driver;
    double work = 0;
    std::vector<std::int16_t> out;
    out.reserve(4410 * 2);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto player = new_audio_player(&driver, player_type_ffmpeg);
        player->open_file(files().mp3);
        player->play();
        // The loop ends when the stream is gone or has stopped playing, which is how the end of
        // the clip shows here.
        while (test::fake_output_stream *stream = driver.output(0)) {
            if (!stream->playing) {
                break;
            }
            out.clear();
            stream->pull(4410, &out);
            benchmark::DoNotOptimize(out.data());
        }
        player.reset();
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, work);
}
BENCHMARK(player_decode_and_fill)->Unit(benchmark::kMillisecond)->Iterations(3);

void ffmpeg_decode(benchmark::State &state) {
    double work = 0;
    for (auto _ : state) {
        work += ffmpeg_utime("-i " + files().mp3 + " -f s16le /dev/null");
    }
    report(state, work);
}
BENCHMARK(ffmpeg_decode)->Unit(benchmark::kMillisecond)->Iterations(3);

void writer_encode(benchmark::State &state, const char *name, const std::vector<std::int16_t> &pcm, std::uint32_t rate) {
    if (!files().made_ok) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const std::string path = files().folder + "/" + name;
    double work = 0;
    for (auto _ : state) {
        // Removing the last pass's file before the clock starts gives each pass a new file and
        // keeps the deletion out of the time.
        std::filesystem::remove(path);
        const auto start = std::chrono::steady_clock::now();
        auto writer = new_clip_writer(common::host_path(path));
        writer->set_sample_rate(rate);
        writer->start();
        // The recorder hands over what it gathered, a tenth of a second at a time.
        const std::size_t block = rate / 10;
        // A block is 4410 samples at 44,100 Hz and 800 at 8000 Hz. A tail shorter than a block is
        // not written; 30 seconds divide into exactly 300 blocks.
        for (std::size_t at = 0; at + block <= pcm.size(); at += block) {
            writer->write(pcm.data() + at, block);
        }
        writer->stop();
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, work);
}

void aac_writer(benchmark::State &state) {
    writer_encode(state, "rec.mp4", files().pcm44, 44100);
}
BENCHMARK(aac_writer)->Unit(benchmark::kMillisecond)->Iterations(3);

void ffmpeg_aac_encode(benchmark::State &state) {
    double work = 0;
    for (auto _ : state) {
        // Raw PCM carries no header, so format, rate and channel count must be given before -i.
        work += ffmpeg_utime("-f s16le -ar 44100 -ac 1 -i " + files().raw44 + " -c:a aac -b:a 64k " + files().folder +
                             "/ref.mp4");
    }
    report(state, work);
}
BENCHMARK(ffmpeg_aac_encode)->Unit(benchmark::kMillisecond)->Iterations(3);

void amr_writer(benchmark::State &state) {
    writer_encode(state, "rec.amr", files().pcm8, 8000);
}
BENCHMARK(amr_writer)->Unit(benchmark::kMillisecond)->Iterations(3);

void ffmpeg_amr_encode(benchmark::State &state) {
    double work = 0;
    for (auto _ : state) {
        work += ffmpeg_utime("-f s16le -ar 8000 -ac 1 -i " + files().raw8 + " -c:a libopencore_amrnb -b:a 12.2k " +
                             files().folder + "/ref.amr");
    }
    report(state, work);
}
BENCHMARK(ffmpeg_amr_encode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ulmaro::drivers
