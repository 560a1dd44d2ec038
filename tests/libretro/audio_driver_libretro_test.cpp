// The libretro audio driver's mix against a numpy model of resampling, volume and saturation,
// and the stream life cycle around it.

#include "common/test_support.h"
#include "libretro/audio_driver_libretro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <set>

namespace ulmaro::libretro {
namespace {

constexpr std::size_t block = 735;

// A producer of a fixed run of interleaved samples that ends when they are used up.
struct source {
    std::vector<std::int16_t> samples;
    std::uint8_t channels;
    std::size_t read = 0; // frames handed out
    std::size_t calls = 0;

    drivers::audio_data_callback callback() {
        return [this](std::int16_t *out, std::size_t frames) {
            calls++;
            const std::size_t left = samples.size() / channels - read;
            const std::size_t n = std::min(frames, left);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(read * channels), n * channels, out);
            read += n;
            return n;
        };
    }
};

// A tone with a little noise on top, so that interpolation between neighbours matters.
std::vector<std::int16_t> tone(std::size_t frames, std::uint8_t channels, double hz, double rate, double amplitude,
    std::uint32_t seed) {
    std::vector<std::int16_t> out(frames * channels);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frames; i++) {
        for (std::uint8_t c = 0; c < channels; c++) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(state >> 16) / 65536.0 * 2000.0 - 1000.0;
            const double v = amplitude * std::sin(2 * M_PI * hz * (c + 1) * static_cast<double>(i) / rate) + noise;
            out[i * channels + c] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    }
    return out;
}

// Frames of (+v, -v).
std::vector<std::int16_t> alternating(std::size_t frames, std::int16_t v) {
    std::vector<std::int16_t> out(frames * 2);
    for (std::size_t i = 0; i < frames; i++) {
        out[2 * i] = v;
        out[2 * i + 1] = static_cast<std::int16_t>(-v);
    }
    return out;
}

struct stream_case {
    std::uint32_t rate;
    std::uint8_t channels;
    float volume;
    std::vector<std::int16_t> samples;
    std::set<int> paused_blocks;
};

struct mix_case {
    const char *name;
    std::uint32_t master;
    int blocks;
    std::vector<stream_case> streams;
};

void write_samples(const std::string &path, const std::vector<std::int16_t> &samples) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

std::vector<std::int16_t> read_samples(const std::string &path) {
    const std::string bytes = test::read_file(path);
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST(audio_driver_libretro, mix_matches_a_numpy_resampling_of_every_stream) {
    const std::vector<mix_case> cases = {
        {"rates", 100, 4,
            {{8000, 2, 0.5f, tone(800, 2, 440, 8000, 8000, 1), {}},
                {22050, 2, 0.75f, tone(2000, 2, 1000, 22050, 9000, 2), {}},
                {44100, 2, 0.25f, tone(3000, 2, 3000, 44100, 12000, 3), {}}}},
        {"mono", 70, 3, {{22050, 1, 1.0f, tone(1500, 1, 700, 22050, 20000, 4), {}}}},
        // Left at +30000 and right at -30000 in both: the sums saturate either way.
        {"saturation", 100, 2,
            {{44100, 2, 1.0f, alternating(2000, 30000), {}}, {22050, 2, 1.0f, alternating(2000, 30000), {}}}},
        {"master zero", 0, 2, {{22050, 2, 1.0f, tone(2000, 2, 500, 22050, 20000, 5), {}}}},
        // The data ends inside the third block: silence from there on.
        {"end of stream", 100, 5, {{22050, 2, 1.0f, tone(1000, 2, 300, 22050, 15000, 6), {}}}},
        // The third block is paused; the stream picks up where it was.
        {"pause", 100, 5, {{8000, 2, 1.0f, tone(900, 2, 200, 8000, 15000, 7), {2}}}},
    };

    test::scratch_dir dir("mixer");
    std::ofstream manifest(dir / "manifest.txt");
    std::vector<std::vector<std::int16_t>> outputs;
    for (std::size_t c = 0; c < cases.size(); c++) {
        const mix_case &mc = cases[c];
        audio_driver_libretro driver(mc.master, 3);
        std::vector<source> sources;
        sources.reserve(mc.streams.size());
        std::vector<std::unique_ptr<drivers::audio_output_stream>> streams;
        const std::string output = dir / ("out" + std::to_string(c));
        manifest << "case c" << c << " " << mc.blocks << " " << block << " " << mc.master << " " << output << "\n";
        for (std::size_t s = 0; s < mc.streams.size(); s++) {
            const stream_case &sc = mc.streams[s];
            sources.push_back({sc.samples, sc.channels});
            streams.push_back(driver.new_output_stream(sc.rate, sc.channels, sources.back().callback()));
            streams.back()->set_volume(sc.volume);
            ASSERT_TRUE(streams.back()->start());
            const std::string file = dir / ("src" + std::to_string(c) + "_" + std::to_string(s));
            write_samples(file, sc.samples);
            std::string paused;
            for (int b : sc.paused_blocks) {
                paused += (paused.empty() ? "" : ",") + std::to_string(b);
            }
            manifest << "stream " << sc.rate << " " << int(sc.channels) << " " << sc.volume << " " << file << " "
                     << (paused.empty() ? "-" : paused) << "\n";
        }
        std::vector<std::int16_t> out(mc.blocks * block * 2);
        for (int b = 0; b < mc.blocks; b++) {
            for (std::size_t s = 0; s < streams.size(); s++) {
                if (mc.streams[s].paused_blocks.count(b)) {
                    streams[s]->pause();
                } else if (streams[s]->is_paused()) {
                    streams[s]->start();
                }
            }
            driver.mix(out.data() + b * block * 2, block);
        }
        write_samples(output, out);
        outputs.push_back(std::move(out));
        if (std::string(mc.name) == "master zero") {
            // Silenced streams still use up their data.
            std::uint64_t position = 0;
            streams[0]->current_frame_position(&position);
            EXPECT_EQ(position, 2 * block / 2);
        }
        if (std::string(mc.name) == "end of stream") {
            EXPECT_FALSE(streams[0]->is_playing());
        }
    }
    manifest.close();

    int status = 0;
    const std::string log = test::run_command(
        ULMARO_PYTHON " " ULMARO_SOURCE_DIR "/tests/libretro/mixer_reference.py '" + (dir / "manifest.txt") + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << log;
    for (std::size_t c = 0; c < cases.size(); c++) {
        SCOPED_TRACE(cases[c].name);
        const auto expected = read_samples(dir / ("out" + std::to_string(c) + ".ref"));
        ASSERT_EQ(expected.size(), outputs[c].size());
        // Single- against double-precision arithmetic: each stream may truncate one step apart.
        const int tolerance = static_cast<int>(cases[c].streams.size());
        int bad = 0;
        for (std::size_t i = 0; i < expected.size(); i++) {
            if (std::abs(expected[i] - outputs[c][i]) > tolerance && bad++ < 5) {
                ADD_FAILURE() << "sample " << i << " (frame " << i / 2 << "): " << outputs[c][i] << " not "
                              << expected[i];
            }
        }
        EXPECT_EQ(bad, 0);
    }
    // The references are not silence where the tests need sound, and saturate where they need it.
    EXPECT_EQ(outputs[2][0], 32767);
    EXPECT_EQ(outputs[2][1], -32768);
}

TEST(audio_driver_libretro, streams_start_stop_and_end_on_their_own) {
    audio_driver_libretro driver(100, 3);
    std::vector<std::int16_t> out(block * 2, 1);
    driver.mix(out.data(), block);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(block * 2)) << "no stream: silence";

    // A producer that has nothing at its first request: silence, and the stream stops itself.
    source empty{{}, 2};
    int ended = 0;
    auto stream = driver.new_output_stream(44100, 2, empty.callback());
    stream->stop_callback = [&] { ended++; };
    EXPECT_FALSE(stream->is_playing());
    stream->start();
    EXPECT_TRUE(stream->is_playing());
    std::fill(out.begin(), out.end(), 1);
    driver.mix(out.data(), block);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(block * 2));
    EXPECT_FALSE(stream->is_playing());
    EXPECT_EQ(ended, 1);
    driver.mix(out.data(), block);
    EXPECT_EQ(empty.calls, 1u) << "a stopped stream is not asked again";

    // Suspended output takes nothing from the producers; resuming plays on.
    source full{std::vector<std::int16_t>(44100 * 2, 1000), 2};
    auto playing = driver.new_output_stream(44100, 2, full.callback());
    playing->start();
    driver.set_suspend_flags(2);
    driver.mix(out.data(), block);
    EXPECT_EQ(full.read, 0u);
    EXPECT_EQ(out[0], 0);
    // Clearing a bit that is not set leaves the other one silencing output.
    driver.clear_suspend_flags(4);
    driver.mix(out.data(), block);
    EXPECT_EQ(full.read, 0u);
    driver.clear_suspend_flags(2);
    driver.mix(out.data(), block);
    EXPECT_EQ(out[0], 1000);
    std::uint64_t position = 0;
    playing->current_frame_position(&position);
    EXPECT_EQ(position, block);

    // Stop drops what was buffered; a start from there counts from zero again.
    playing->stop();
    EXPECT_FALSE(playing->is_playing());
    playing->start();
    playing->current_frame_position(&position);
    EXPECT_EQ(position, 0u);

    // A stream destroyed by its own end-of-stream callback leaves the others mixing.
    source short_source{std::vector<std::int16_t>(10 * 2, 500), 2};
    std::unique_ptr<drivers::audio_output_stream> doomed = driver.new_output_stream(44100, 2, short_source.callback());
    doomed->stop_callback = [&] { doomed.reset(); };
    doomed->start();
    driver.mix(out.data(), block);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(out[0], 1500);
    EXPECT_EQ(out[2 * 20], 1000) << "the other stream still plays after the short one ended";
}

TEST(audio_driver_libretro, answers_the_host_rate_and_has_no_input) {
    audio_driver_libretro driver(100, 3);
    EXPECT_EQ(driver.native_sample_rate(), 44100u);
    auto input = driver.new_input_stream(8000, 1, [](std::int16_t *, std::size_t) { return std::size_t(0); });
    EXPECT_FALSE(input->start());
    EXPECT_FALSE(input->is_recording());
    EXPECT_TRUE(input->stop());
    std::uint64_t position = 7;
    EXPECT_TRUE(input->current_frame_position(&position));
    EXPECT_EQ(position, 0u);
}

} // namespace
} // namespace ulmaro::libretro
