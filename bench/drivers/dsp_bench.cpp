// The DSP output streams' audio-thread paths beside references in the same run: a 735-frame pull
// (one 60 Hz frame at 44,100 Hz stereo) of 1, 8 and 32 " P16" streams, each fed as much as it
// plays, beside a plain loop that copies as many buffers and adds them into one with
// saturation; and one AMR decode call (one 20 ms packet into 44.1 kHz samples) beside the time
// per packet that `ffmpeg -benchmark` reports for decoding the same clip.

#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"
#include "support/fake_audio_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

constexpr std::size_t frames = 735;
constexpr std::size_t samples = frames * 2;

void dsp_pull(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    test::fake_audio_driver driver;
    std::vector<std::unique_ptr<dsp_output_stream>> streams;
    for (std::size_t i = 0; i < count; i++) {
        streams.push_back(new_dsp_out_stream(&driver, 0));
        streams.back()->set_properties(44100, 2);
        streams.back()->start();
    }
    std::vector<std::uint8_t> feed(samples * 2, 0x11);
    for (auto _ : state) {
        for (auto &stream : streams) {
            stream->write(feed.data(), static_cast<std::uint32_t>(feed.size()));
        }
        driver.pull(frames);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(dsp_pull)->Arg(1)->Arg(8)->Arg(32);

// The reference: each stream's samples copied in and out of a buffer of its own, then added.
void plain_copy_and_sum(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<std::int16_t>> rings(count, std::vector<std::int16_t>(samples));
    std::vector<std::int16_t> source(samples, 0x1111);
    std::vector<std::int16_t> pulled(samples);
    std::vector<std::int32_t> sum(samples);
    std::vector<std::int16_t> out(samples);
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0);
        for (auto &ring : rings) {
            std::copy(source.begin(), source.end(), ring.begin());
            std::copy(ring.begin(), ring.end(), pulled.begin());
            for (std::size_t i = 0; i < samples; i++) {
                sum[i] += pulled[i];
            }
        }
        for (std::size_t i = 0; i < samples; i++) {
            out[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(plain_copy_and_sum)->Arg(1)->Arg(8)->Arg(32);

// A 30-second AMR clip made by ffmpeg in a temporary folder, removed at exit.
struct amr_clip {
    amr_clip() {
        char pattern[] = "/tmp/ulmaro-dsp-bench.XXXXXX";
        if (const char *made = ::mkdtemp(pattern)) {
            folder = made;
            path = folder + "/clip.amr";
            const std::string command = std::string(ULMARO_FFMPEG) +
                                        " -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=30"
                                        " -ar 8000 -ac 1 -c:a libopencore_amrnb -b:a 12.2k " + path;
            if (std::system(command.c_str()) == 0) {
                std::ifstream in(path, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    ~amr_clip() {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
    std::size_t packets() const { return bytes.size() > 6 ? (bytes.size() - 6) / 32 : 0; }

    std::string folder;
    std::string path;
    std::vector<std::uint8_t> bytes;
};

const amr_clip &clip() {
    static const amr_clip made;
    return made;
}

void amr_decode_call(benchmark::State &state) {
    if (clip().bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    test::fake_audio_driver driver;
    dsp_output_stream_ffmpeg stream(&driver);
    stream.set_properties(44100, 1);
    std::vector<std::int16_t> out;
    std::size_t calls = 0;
    for (auto _ : state) {
        if (stream.pending_size() == 0 && !stream.decode_data(out)) {
            state.PauseTiming();
            stream.set_format(pcm_format_s16);
            stream.set_format(amr_format);
            stream.write(clip().bytes.data(), static_cast<std::uint32_t>(clip().bytes.size()));
            state.ResumeTiming();
        }
        stream.decode_data(out);
        benchmark::DoNotOptimize(out.data());
        calls++;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}
BENCHMARK(amr_decode_call);

// The reference: ffmpeg's own decode of the same clip, its user time per packet.
void ffmpeg_decode_per_packet(benchmark::State &state) {
    if (clip().bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double seconds_per_packet = 0;
    for (auto _ : state) {
        const std::string command =
            std::string(ULMARO_FFMPEG) + " -hide_banner -nostats -benchmark -i " + clip().path + " -f null - 2>&1";
        FILE *pipe = ::popen(command.c_str(), "r");
        char line[512];
        double utime = 0;
        while (pipe && std::fgets(line, sizeof(line), pipe)) {
            std::sscanf(line, "bench: utime=%lfs", &utime);
        }
        if (pipe) {
            ::pclose(pipe);
        }
        seconds_per_packet = utime / static_cast<double>(clip().packets());
    }
    state.counters["us_per_packet"] = seconds_per_packet * 1e6;
}
BENCHMARK(ffmpeg_decode_per_packet)->Iterations(3)->Unit(benchmark::kMillisecond);

// A guest that writes MP3-format bytes that never form a frame (all 0x01), 64 KiB at a time as
// long as the stream takes them, up to 1 or 8 MiB: one 735-frame pull of the host, and the
// bytes the stream then still holds. A pull parses a bounded share, so both cost the same.
void dsp_junk_pull(benchmark::State &state) {
    const auto wanted = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> junk(64 << 10, 0x01);
    std::size_t queued = 0;
    std::size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::fake_audio_driver driver;
        auto stream = std::make_unique<dsp_output_stream_ffmpeg>(&driver);
        stream->set_format(mp3_format);
        stream->set_properties(44100, 1);
        queued = 0;
        while (queued < wanted && stream->write(junk.data(), static_cast<std::uint32_t>(junk.size()))) {
            queued += junk.size();
        }
        stream->start();
        state.ResumeTiming();
        driver.pull(frames);
        state.PauseTiming();
        left = stream->pending_size();
        stream.reset();
        state.ResumeTiming();
    }
    state.counters["queued"] = static_cast<double>(queued);
    state.counters["left"] = static_cast<double>(left);
}
BENCHMARK(dsp_junk_pull)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ulmaro::drivers
