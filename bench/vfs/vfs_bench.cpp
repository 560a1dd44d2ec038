// Opening, reading and closing a small guest file through io_system, beside the
// same work done directly with the C library on the host file.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vfs/io_system.h"
#include "vfs/journal.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;

namespace {

// A drive folder holding Data/Small.TXT, so that the guest's lower-case name is
// found through the case-insensitive listing cache.
struct small_file {
    std::filesystem::path folder;
    std::string host_file;
    small_file() {
        char pattern[] = "/tmp/ulmaro-vfs-bench-XXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::create_directories(folder / "Data");
        host_file = (folder / "Data" / "Small.TXT").string();
        std::ofstream(host_file, std::ios::binary) << std::string(512, 's');
    }
    ~small_file() { std::filesystem::remove_all(folder); }
};

small_file &fixture() {
    static small_file instance;
    return instance;
}

void guest_open_read_close(benchmark::State &state) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, internal, fixture().folder.string());
    const common::guest_path path(u"c:\\data\\small.txt");
    char buf[512];
    for (auto _ : state) {
        auto f = io.open_path(path, read_mode | bin_mode);
        benchmark::DoNotOptimize(f->read(buf, 1, sizeof(buf)));
        f->close();
    }
}

void host_fopen_read_close(benchmark::State &state) {
    const std::string &path = fixture().host_file;
    char buf[512];
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buf, 1, sizeof(buf), f));
        std::fclose(f);
    }
}

} // namespace

BENCHMARK(guest_open_read_close);
BENCHMARK(host_fopen_read_close);

static void guest_resolve_only(benchmark::State &state) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, internal, fixture().folder.string());
    const common::guest_path path(u"c:\\data\\small.txt");
    for (auto _ : state) {
        benchmark::DoNotOptimize(io.host_path_of(path));
    }
}
BENCHMARK(guest_resolve_only);

namespace {

// A guest path `depth` new folders below the drive's root, none of which exists yet.
common::guest_path new_chain(int depth) {
    std::u16string text = u"c:";
    for (int i = 0; i < depth; i++) {
        text += u"\\n" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    }
    return common::guest_path(text + u"\\file.txt");
}

// Recording a file below a chain of new folders, which records every folder of the chain,
// beside the reference: resolving that one path once.
void journal_record_new_chain(benchmark::State &state) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, internal, fixture().folder.string());
    const common::guest_path path = new_chain(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh checkpoint each time, so every round records the whole chain again; the
        // last round's checkpoint is dropped here too.
        state.PauseTiming();
        const auto token = io.journal().checkpoint();
        state.ResumeTiming();
        io.journal().record_change(path);
    }
}

void resolve_new_chain(benchmark::State &state) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, internal, fixture().folder.string());
    const common::guest_path path = new_chain(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(io.host_path_of(path));
    }
}

// The part of recording such a chain that no walk avoids: a guest path of its own for the file
// and for every folder of the chain, so the bytes kept grow with the square of the depth.
void chain_leading_parts(benchmark::State &state) {
    const common::guest_path path = new_chain(static_cast<int>(state.range(0)));
    std::vector<common::guest_path> parts;
    for (auto _ : state) {
        state.PauseTiming();
        parts.clear();
        state.ResumeTiming();
        for (std::size_t n = path.text().size(); n > 2; n = path.text().rfind(u'\\', n - 1)) {
            parts.push_back(path.leading(n));
        }
        benchmark::DoNotOptimize(parts.data());
    }
}

} // namespace

BENCHMARK(journal_record_new_chain)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(resolve_new_chain)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(chain_leading_parts)->Arg(10)->Arg(100)->Arg(1000);
