// The SoundFont MIDI player's render as a real-time factor (seconds of audio per second of
// work, the counter "rtf") beside the fluidsynth tool rendering the same 16-channel song with
// the same bank to a file (`fluidsynth -F`), in the same run. The song and the bank come from
// the tests' scripts; the bank is Debian's General MIDI SoundFont when it is there.

#include "drivers/audio/player.h"
#include "support/fake_audio_driver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

constexpr double song_seconds = 20;
constexpr const char *gm_bank = "/usr/share/sounds/sf2/default-GM.sf2";

struct midi_files {
    midi_files() {
        char pattern[] = "/tmp/ulmaro-midi-bench.XXXXXX";
        if (const char *made = ::mkdtemp(pattern)) {
            folder = made;
            song = folder + "/sixteen.mid";
            const std::string python = std::string(ULMARO_PYTHON) + " " + ULMARO_SOURCE_DIR + "/tests/drivers/";
            bank = std::filesystem::exists(gm_bank) ? std::string(gm_bank) : folder + "/sines.sf2";
            made_ok = std::system((python + "make_midi.py sixteen " + song + " > /dev/null").c_str()) == 0 &&
                      (bank == gm_bank || std::system((python + "make_soundfont.py " + bank).c_str()) == 0);
        }
    }
    ~midi_files() {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
    bool made_ok = false;
    std::string folder, song, bank;
};

const midi_files &files() {
    static const midi_files made;
    return made;
}

void report(benchmark::State &state, double work) {
    state.counters["rtf"] = work > 0 ? song_seconds * static_cast<double>(state.iterations()) / work : 0;
}

void tsf_render(benchmark::State &state) {
    if (!files().made_ok) {
        state.SkipWithError("the song or the bank could not be made");
        return;
    }
    test::fake_audio_driver driver;
    driver.set_bank_path(midi_bank_sf2, common::host_path(files().bank));
    std::vector<std::int16_t> out;
    out.reserve(4410 * 2);
    double work = 0;
    for (auto _ : state) {
        auto player = new_audio_player(&driver, player_type_tsf);
        player->open_file(files().song);
        const auto start = std::chrono::steady_clock::now();
        player->play();
        const auto frames = static_cast<std::size_t>(song_seconds * 44100);
        for (std::size_t done = 0; done < frames; done += 4410) {
            out.clear();
            driver.pull(4410, &out);
            benchmark::DoNotOptimize(out.data());
        }
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, work);
}
BENCHMARK(tsf_render)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tool renders the song and its two seconds of fading; the same settings as the player.
void fluidsynth_cli(benchmark::State &state) {
    if (!files().made_ok) {
        state.SkipWithError("the song or the bank could not be made");
        return;
    }
    const std::string command = std::string(ULMARO_FLUIDSYNTH) + " -ni -q -R 0 -C 0 -g 1 -r 44100 -F " +
                                files().folder + "/out.raw -T raw " + files().bank + " " + files().song +
                                " > /dev/null 2>&1";
    double work = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(std::system(command.c_str()));
        // Scaled to the song's own length: the tool also renders the two seconds after it.
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * song_seconds /
                (song_seconds + 2);
    }
    report(state, work);
}
BENCHMARK(fluidsynth_cli)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ulmaro::drivers
