// Copying a folder of N empty files into a folder with names mapped, as a game card is copied
// onto drive E:, per file, for N from 1,000 to 16,000: the cost of a file stays flat as the
// folder grows; the same copy over a folder the card installed before, journaled and committed as
// the installation makes it. Beside them, the plain copy of one file, the reference for a file's
// own cost.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/file_transaction.h"
#include "common/host_fs.h"

using namespace ulmaro::common;

namespace {

// A scratch folder removed with its owner.
struct scratch {
    std::string root;

    scratch() {
        std::string pattern = "/tmp/ulmaro_folder_copy_XXXXXX";
        if (const char *dir = std::getenv("TMPDIR")) {
            pattern = std::string(dir) + "/ulmaro_folder_copy_XXXXXX";
        }
        if (mkdtemp(pattern.data())) {
            root = pattern;
        }
    }
    ~scratch() {
        if (!root.empty()) {
            delete_folder(host_path(root + "/"));
        }
    }
};

void mapped_copy_of_a_folder(benchmark::State &state) {
    const scratch s;
    const auto files = static_cast<int>(state.range(0));
    create_directories(host_path(s.root + "/src/many/"));
    for (int i = 0; i < files; i++) {
        std::ofstream(s.root + "/src/many/file" + std::to_string(i) + ".dat");
    }
    int round = 0;
    for (auto _ : state) {
        const std::string target = s.root + "/dst" + std::to_string(round++) + "/";
        create_directories(host_path(target));
        if (!copy_folder_mapped(host_path(s.root + "/src/"), host_path(target), 0)) {
            state.SkipWithError("the copy failed");
            break;
        }
        state.PauseTiming();
        delete_folder(host_path(target));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(mapped_copy_of_a_folder)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Making N files one after another in one folder, each name looked up in the guest's spelling
// first as the file server and the firmware extraction do, per file, for N from 1,000 to 16,000:
// the folder's cached listing takes each new file, so a file's cost stays flat as the folder
// grows. Beside it, the same files made with fopen alone, the reference for a file's own cost.
void files_made_in_one_folder(benchmark::State &state) {
    const scratch s;
    const auto files = static_cast<int>(state.range(0));
    const bool mapped = state.range(1) != 0;
    int round = 0;
    for (auto _ : state) {
        const std::string folder = "round" + std::to_string(round++);
        create_directories(host_path(s.root + "/" + folder + "/"));
        for (int i = 0; i < files; i++) {
            const std::string name = folder + "/File" + std::to_string(i) + ".dat";
            const host_path path = mapped ? map_guest_path_to_host(host_path(s.root), guest_path(std::string_view(name)))
                                          : host_path(s.root + "/" + name);
            std::FILE *made = mapped ? open_c_file(path, "wb") : std::fopen(path.c_str(), "wb");
            if (!made) {
                state.SkipWithError("a file could not be made");
                return;
            }
            std::fclose(made);
        }
        state.PauseTiming();
        delete_folder(host_path(s.root + "/" + folder + "/"));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(files_made_in_one_folder)
    ->ArgsProduct({{1000, 4000, 16000}, {1, 0}})
    ->ArgNames({"files", "mapped"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A card's copy as the installation makes it: N files over the ones a card installed before,
// staged through a transaction with its journal in the data folder's journals and committed, per
// file, for N of 1,000 and 12,000 (the journal lists every target once more, with the identity of
// its new file, before the first move).
void journaled_copy_over_a_folder(benchmark::State &state) {
    const scratch s;
    const auto files = static_cast<int>(state.range(0));
    create_directories(host_path(s.root + "/src/many/"));
    create_directories(host_path(s.root + "/dst/many/"));
    for (int i = 0; i < files; i++) {
        std::ofstream(s.root + "/src/many/file" + std::to_string(i) + ".dat") << "new";
        std::ofstream(s.root + "/dst/many/file" + std::to_string(i) + ".dat") << "old";
    }
    for (auto _ : state) {
        file_transaction copy(host_path(s.root + "/data/journals/game_card"));
        if (!copy_folder_mapped(host_path(s.root + "/src/"), host_path(s.root + "/dst/"), 0, {}, {}, &copy)
            || !copy.commit()) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(journaled_copy_over_a_folder)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(3);

void copy_of_one_file(benchmark::State &state) {
    const scratch s;
    std::ofstream(s.root + "/one.dat");
    for (auto _ : state) {
        copy_file(host_path(s.root + "/one.dat"), host_path(s.root + "/copy.dat"), true);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(copy_of_one_file);

} // namespace
