// The video player's RGBA pictures decoded a second (the counter "fps"), beside the ffmpeg
// tool decoding the same clip to RGBA in the same run (`-threads 1 -i CLIP -pix_fmt rgba -f
// null -`, its user time from -benchmark): 30-second MPEG-4 and H.264 clips of 176x208 and
// 320x240 pictures at 15 frames a second, without sound. The player runs on a clock that does
// not wait, so only decoding, conversion and delivery are timed.

#include "drivers/video/video_player.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

// The 30 seconds and 15 frames a second must match duration=30 and rate=15 in the command that
// makes the clips. That gives 450 pictures a clip, the count credited to the ffmpeg tool for each
// run.
constexpr double frames_per_clip = 30 * 15;

struct clip_spec {
    const char *codec;
    int width;
    int height;
};

// Both benchmarks use their argument as an index here, so DenseRange(0, 3) has to change along
// with the number of entries.
const clip_spec specs[] = {{"mpeg4", 176, 208}, {"mpeg4", 320, 240}, {"libx264", 176, 208}, {"libx264", 320, 240}};

// Makes the clips in a fresh temporary folder and removes them with it. made_ok stays false when
// the folder can't be created.
struct bench_clips {
    bench_clips() {
        char pattern[] = "/tmp/ulmaro-video-bench.XXXXXX";
        if (const char *made = ::mkdtemp(pattern)) {
            folder = made;
            made_ok = true;
            for (const clip_spec &spec : specs) {
                const std::string path = name(spec);
                const std::string command = std::string(ULMARO_FFMPEG) +
                    " -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(spec.width) + "x" +
                    std::to_string(spec.height) + ":rate=15:duration=30 -pix_fmt yuv420p -c:v " + spec.codec + " " + path;
                // After one failed encode the && skips the remaining commands, and made_ok stays
                // false.
                made_ok = made_ok && std::system(command.c_str()) == 0;
            }
        }
    }
    ~bench_clips() {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
    // The constructor and both benchmarks build paths here, so they agree on the file: the first
    // spec gives mpeg4_176x208.mp4 in the folder. Needs folder to be set first.
    std::string name(const clip_spec &spec) const {
        return folder + "/" + spec.codec + "_" + std::to_string(spec.width) + "x" + std::to_string(spec.height) + ".mp4";
    }

    bool made_ok = false;
    std::string folder;
};

// The clips are encoded on the first call, once for the process, and deleted when the static is
// destroyed at exit.
const bench_clips &clips() {
    static const bench_clips made;
    return made;
}

double ffmpeg_utime(const std::string &arguments) {
    // ffmpeg logs to stderr and popen reads only stdout, hence the 2>&1.
    const std::string command = std::string(ULMARO_FFMPEG) + " -hide_banner -nostats -benchmark -y " + arguments + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    char line[512];
    double utime = 0;
    while (pipe && std::fgets(line, sizeof(line), pipe)) {
        // A line that doesn't begin with this text leaves utime as it was, so the result is 0 when
        // no such line arrives.
        std::sscanf(line, "bench: utime=%lfs", &utime);
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return utime;
}

void report(benchmark::State &state, double frames, double seconds) {
    state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
}

void player_rgba_frames(benchmark::State &state) {
    if (!clips().made_ok) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    const clip_spec &spec = specs[state.range(0)];
    state.SetLabel(std::string(spec.codec) + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height));
    double work = 0;
    double frames = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> now{1};
        std::atomic<int> done{0};
        std::atomic<std::uint64_t> count{0};
        // The second function is the wait: it moves the clock forward by the time asked and
        // returns at once. The lambdas and callbacks refer to now, done and count, which are
        // declared before the player and so outlive it.
        auto player = new_video_player(nullptr, {[&] { return now.load(); }, [&](std::uint64_t us) { now += us; }});
        player->frame_callback = {[](void *user, const std::uint8_t *pixels, std::size_t) {
                                      benchmark::DoNotOptimize(pixels[0]);
                                      ++*static_cast<std::atomic<std::uint64_t> *>(user);
                                  },
            &count};
        // The status argument is ignored, so any call ends the wait below.
        player->done_callback = {[](void *user, std::int32_t) { *static_cast<std::atomic<int> *>(user) = 1; }, &done};
        const auto start = std::chrono::steady_clock::now();
        player->open_file(clips().name(spec));
        player->play(nullptr);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Destroying the player is inside the timed span, and count is read only afterwards.
        player.reset();
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames += static_cast<double>(count.load());
    }
    report(state, frames, work);
}
BENCHMARK(player_rgba_frames)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

void ffmpeg_rgba_frames(benchmark::State &state) {
    if (!clips().made_ok) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    const clip_spec &spec = specs[state.range(0)];
    state.SetLabel(std::string(spec.codec) + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height));
    double work = 0;
    for (auto _ : state) {
        work += ffmpeg_utime("-threads 1 -i " + clips().name(spec) + " -pix_fmt rgba -f null -");
    }
    // With 3 iterations this is 1350 pictures over the summed user time; 2.7 seconds would give
    // 500 fps.
    report(state, frames_per_clip * static_cast<double>(state.iterations()), work);
}
BENCHMARK(ffmpeg_rgba_frames)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ulmaro::drivers
