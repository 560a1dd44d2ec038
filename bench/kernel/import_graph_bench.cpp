// Loading and attaching graphs of libraries, each beside a reference measured in the same run:
// a lattice of 120 levels of 80 DLLs, each importing all 80 of the level below (9,600 DLLs,
// 768,000 imports), written from the E32 layout into a temporary drive, against reading and
// parsing each of its files once; and an executable of 1,000 import blocks that all name one
// DLL of 64 MiB of deflated code (tests/loader/make_e32.py), against parsing and inflating that
// DLL once; and executables importing 2,000 and 20,000 distinct DLLs, against reading and
// parsing each file once. "ratio" is the load (and attach) over its reference: a loader that
// reads each file once and walks each import once stays within a small factor of it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "kernel/codeseg.h"
#include "kernel/lib_manager.h"
#include "loader/e32img.h"
#include "support/import_graph.h"
#include "support/kernel_machine.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

namespace {

using namespace ulmaro;
using bench::clock_type;
using bench::seconds_since;

// A machine whose C: is the folder, and its library manager.
struct loading_machine {
    explicit loading_machine(const std::filesystem::path &drive) {
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        io.mount_host_dir(drive_c, drive_media::physical, 0, drive.string() + "/");
        machine = std::make_unique<test::kernel_machine>(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dyncom),
            nullptr, &io);
        lib = std::make_unique<hle::lib_manager>(machine->kern.get(), &io, machine->memory.get());
    }
    ~loading_machine() {
        lib.reset();
        machine.reset();
        io.shutdown();
    }

    io_system io;
    std::unique_ptr<test::kernel_machine> machine;
    std::unique_ptr<hle::lib_manager> lib;
};

// Seconds to read and parse (inflating what is compressed) each file of the folder once.
double parse_each_once(const std::filesystem::path &folder, const std::string &only = {}) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, 0, folder.string() + "/");
    std::vector<std::u16string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder / "sys" / "bin")) {
        const std::string name = entry.path().filename().string();
        if (only.empty() || name == only) {
            names.push_back(u"C:\\sys\\bin\\" + std::u16string(name.begin(), name.end()));
        }
    }
    const auto start = clock_type::now();
    for (const std::u16string &name : names) {
        std::unique_ptr<file> f = io.open_path(common::guest_path(name), read_mode | bin_mode);
        ro_file_stream stream(*f);
        benchmark::DoNotOptimize(loader::parse_e32img(&stream, true));
    }
    const double seconds = seconds_since(start);
    io.shutdown();
    return seconds;
}

void lattice_load(benchmark::State &state) {
    const auto levels = static_cast<std::uint32_t>(state.range(0));
    const auto width = static_cast<std::uint32_t>(state.range(1));
    const std::filesystem::path drive = std::filesystem::temp_directory_path() / "ulmaro-bench-lattice";
    std::filesystem::remove_all(drive);
    test::write_lattice(drive / "sys" / "bin", levels, width);
    for (auto _ : state) {
        const double reference = parse_each_once(drive);
        loading_machine m(drive);
        kernel::process *pr = m.machine->make_process("lattice");
        auto start = clock_type::now();
        kernel::codeseg *exe = m.lib->load(common::guest_path(u"lattice.exe"));
        const double load = seconds_since(start);
        if (!exe) {
            state.SkipWithError("the lattice did not load");
            break;
        }
        start = clock_type::now();
        exe->attach(pr, false);
        const double attach = seconds_since(start);
        state.SetIterationTime(load + attach);
        state.counters["load_s"] = load;
        state.counters["attach_s"] = attach;
        state.counters["reference_s"] = reference;
        state.counters["ratio"] = (load + attach) / reference;
        state.counters["imports"] = static_cast<double>(std::uint64_t{width} * width * (levels - 1) + width);
    }
    std::filesystem::remove_all(drive);
}

// An executable importing the given number of distinct DLLs, none importing anything.
void fan_load(benchmark::State &state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const std::filesystem::path drive = std::filesystem::temp_directory_path() / "ulmaro-bench-fan";
    std::filesystem::remove_all(drive);
    const std::filesystem::path bin = drive / "sys" / "bin";
    std::filesystem::create_directories(bin);
    test::graph_image head;
    head.exe = true;
    for (std::uint32_t i = 0; i < count; i++) {
        head.imports.push_back("fan" + std::to_string(i) + ".dll");
        test::write_graph_file(bin / head.imports.back(), {});
    }
    test::write_graph_file(bin / "fan.exe", head);
    for (auto _ : state) {
        const double reference = parse_each_once(drive);
        loading_machine m(drive);
        kernel::process *pr = m.machine->make_process("fan");
        const auto start = clock_type::now();
        kernel::codeseg *exe = m.lib->load(common::guest_path(u"fan.exe"));
        if (!exe) {
            state.SkipWithError("the executable did not load");
            break;
        }
        exe->attach(pr, false);
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        state.counters["reference_s"] = reference;
        state.counters["ratio"] = seconds / reference;
    }
    std::filesystem::remove_all(drive);
}

void thousand_blocks_load(benchmark::State &state) {
    const std::filesystem::path drive = std::filesystem::path(ULMARO_TEST_E32_DIR) / "blocks";
    for (auto _ : state) {
        const double reference = parse_each_once(drive, "wide.dll");
        loading_machine m(drive);
        const auto start = clock_type::now();
        kernel::codeseg *exe = m.lib->load(common::guest_path(u"blocks.exe"));
        const double load = seconds_since(start);
        if (!exe) {
            state.SkipWithError("the executable did not load");
            break;
        }
        state.SetIterationTime(load);
        state.counters["load_s"] = load;
        state.counters["reference_s"] = reference;
        state.counters["ratio"] = load / reference;
    }
}

}  // namespace

BENCHMARK(lattice_load)->Args({120, 80})->Args({30, 80})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(fan_load)->Arg(2000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(thousand_blocks_load)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
